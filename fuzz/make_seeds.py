#!/usr/bin/env python3
"""Writes the fuzz targets' seeds (corpus/<target>/) from the cases the test suite uses.
Run by hand when a format changes: python3 fuzz/make_seeds.py. The files it writes are kept
in the repository; libFuzzer only reads them."""
import json
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
STATION = "line1-pc07"
RECORD_ID = "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21"
UNIQUE_ID = "5b0c7e52-3d3f-4a8e-9d2c-7c8e2b1a9f10"
SHA = "3b1f" + "a" * 60
FINGERPRINT = "9" * 64


def corpus(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        if isinstance(data, str):
            data = data.encode()
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def envelope(name, body, source="qn708/" + STATION):
    return json.dumps({"MessageName": name, "Version": "1.7",
                       "TimeStamp": "2026-12-15T21:03:04.123+08:00", "UniqueID": UNIQUE_ID,
                       "Source": source, "Target": None, "RequestID": None,
                       "MessageBody": body}, ensure_ascii=False, separators=(",", ":"))


def record(**changes):
    fields = {"record_id": RECORD_ID, "time": "2026-12-15 21:03:04", "port": "/dev/ttyUSB0",
              "image": "/srv/fw/fw.bin", "image_size": 182344, "image_sha256": SHA,
              "rate": "2000000", "erase": True, "result": "ok", "failing_phase": "",
              "seconds": 1.25, "nak_count": 0, "slot": "usb 1-1.2", "order": ""}
    fields.update(changes)
    result = {"ok": "Completed", "stopped": "Aborted"}.get(fields["result"], "Failed")
    return {"TransactionID": RECORD_ID, "Result": result, "Record": fields}


def line_message_seeds():
    top = "qn708/line/" + STATION + "/"
    port = {"Port": "/dev/ttyUSB0", "Slot": "usb 1-1.2", "State": "transferring", "Percent": 61,
            "Failure": "", "FailingPhase": "", "Text": "正在下载", "Colour": "yellow",
            "Programmed": 12, "Failed": 1}
    order_record = record(order="WO-7", unit_data="mac=02:00:00:00:00:05;sn=00000005")
    order_record["OrderTarget"] = 8
    presence = {"Station": STATION, "Program": "qn708-flash", "Version": "v1.0.2_20210924"}
    request = {"RequestID": RECORD_ID, "Order": "WO-7", "Fingerprint": FINGERPRINT,
               "Capacity": 1000, "Count": 50}
    unit_return = {"RequestID": RECORD_ID, "Order": "WO-7", "Fingerprint": FINGERPRINT,
                   "From": 17}
    server = "qn708-line/server-1"
    answer = {"RequestID": RECORD_ID, "Order": "WO-7", "Fingerprint": FINGERPRINT,
              "Outcome": "issued", "First": 100, "End": 150}
    refused = dict(answer, Outcome="refused", Reason="the order's fields changed")
    del refused["First"], refused["End"]
    receipt = {"Stored": [RECORD_ID], "Conflicts": [],
               "Refused": [{"RecordID": "c3a9e2d1-7f40-4e8b-b6a5-91d0e4f2c7b3",
                            "Reason": "Record.time is not a date and time"}]}
    act = {"ActID": RECORD_ID, "Act": "order opened", "Subject": "WO-7",
           "Detail": "0 of 20 board(s) programmed", "Time": "2027-01-04T17:40:00.123+08:00",
           "Program": "qn708-tool"}
    act_receipt = {"Stored": [RECORD_ID],
                   "Refused": [{"ActID": "c3a9e2d1-7f40-4e8b-b6a5-91d0e4f2c7b3",
                                "Reason": "MessageBody.Act is not one of the known acts"}]}
    seeds = {
        "record": top + "records\n" + envelope("CFX.Production.WorkCompleted", record()),
        "record_failed": top + "records\n" + envelope(
            "CFX.Production.WorkCompleted",
            record(result="failed", failing_phase="transfer", nak_count=3)),
        "record_of_order": top + "records\n" + envelope("CFX.Production.WorkCompleted",
                                                        order_record),
        "online": top + "presence\n" + envelope("CFX.ResourcePerformance.StationOnline",
                                                presence),
        "offline": top + "presence\n" + envelope("CFX.ResourcePerformance.StationOffline",
                                                 presence),
        "port_state": top + "ports/%2Fdev%2FttyUSB0\n" + envelope(
            "CFX.ResourcePerformance.StationStateChanged", port),
        "port_cleared": top + "ports/COM7\n",
        "work_started": top + "events\n" + envelope(
            "CFX.Production.WorkStarted", {"Port": "COM7", "Slot": "", "Image": "fw.bin"}),
        "fault": top + "events\n" + envelope(
            "CFX.ResourcePerformance.FaultOccurred",
            {"Port": "COM7", "Slot": "", "Failure": "transfer failed",
             "FailingPhase": "transfer", "Text": "下载失败"}),
        "unit_request": top + "units\n" + envelope("QN708.Line.UnitBlockRequest", request),
        "unit_return": top + "units\n" + envelope("QN708.Line.UnitBlockReturn", unit_return),
        "receipt": top + "receipts\n" + envelope("QN708.Line.RecordReceipt", receipt, server),
        "unit_answer": top + "unit-blocks\n" + envelope("QN708.Line.UnitBlockAnswer", answer,
                                                        server),
        "unit_refused": top + "unit-blocks\n" + envelope("QN708.Line.UnitBlockAnswer", refused,
                                                         server),
        "station_act": top + "acts\n" + envelope("QN708.Line.StationAct", act),
        "act_receipt": top + "receipts\n" + envelope("QN708.Line.ActReceipt", act_receipt,
                                                      server),
        "deep_nesting": top + "records\n" + "[" * 100 + "]" * 100,
        "not_utf8": top + "records\n" + '{"MessageName":"\xff"}',
    }
    corpus("line_message", seeds)


def http_request_seeds():
    def get(target, headers=(("Host", "127.0.0.1"),), method="GET", choice=0):
        text = f"{method} {target} HTTP/1.1\r\n"
        text += "".join(f"{name}: {value}\r\n" for name, value in headers)
        return bytes([choice]) + (text + "\r\n").encode()

    token = (("Host", "line-server:8080"), ("Authorization", "Bearer s3cret"))
    cookie = (("Host", "192.0.2.10"), ("Cookie", "a=b; qn708_line_token=733363726574"))
    seeds = {
        "index": get("/"), "app": get("/app.js"), "line": get("/api/line"),
        "events": get("/events"), "nothing": get("/nothing"), "head": get("/", method="HEAD"),
        "post": get("/api/line", method="POST"),
        "records": get("/api/records?page_size=2&page=1&station=line1-pc02"),
        "records_unit": get("/api/records?unit=02%3A00%3A00%3A00%3A00%3A0A"),
        "records_port": get("/api/records?port=COM7&result=timed+out&sha=AB12CD"),
        "records_time": get("/api/records?from=2026-12-15T08:05&to=2026-12-15T09:00"),
        "csv": get("/api/records.csv?station=line1-pc01&slot=1-1.2&to=2026-12-14"),
        "stats": get("/api/stats?hours=8"), "problems": get("/api/problems"),
        "orders": get("/api/orders"), "orders_param": get("/api/orders?x=1"),
        "host_port": get("/api/line", (("Host", "[::1]:8080"),), choice=4),
        "host_foreign": get("/api/line", (("Host", "evil.example:8080"),)),
        "two_hosts": get("/api/line", (("Host", "127.0.0.1"), ("Host", "evil.example"))),
        "bearer": get("/api/records?page=x", token, choice=1),
        "cookie": get("/api/stats", cookie, choice=3),
        "token_visit": get("/?token=s3cret%3B+x", (("Host", "line.plant.example"),), choice=1),
        "token_wrong": get("/?token=guess4", (("Host", "127.0.0.1"),), choice=1),
    }
    corpus("http_request", seeds)


def station_config_seeds():
    corpus("station_config", {
        "defaults": '{\n    "hide_console": 1,\n    "bin_path": "bin\\\\vlt_app.fls",\n'
                    '    "baudrate": 4,\n    "need_erase": 0,\n    "need_reboot": 0,\n'
                    '    "auto_restart": 0\n}',
        "unknown_keys": '{"operator": {"name": "王", "shifts": [1, 2]}, "need_erase": 1, '
                        '"baudrate": 3, "bin_path": "固件/app.fls"}',
        "operator_mode": '{"bin_path": "bin/app.fls", "engineer_password": '
                         '"pbkdf2-sha256$100000$c2FsdA$aGFzaA", '
                         '"order_file": "orders/WO-7.qn708order"}',
        "line": '{"line": {"broker": "mqtts://line1-pc07@broker.plant:8883", '
                '"station": "line1-pc07", "ca_file": "ca.pem", "cert_file": "c.pem", '
                '"key_file": "k.pem"}}',
        "line_plain": '{"line": {"broker": "mqtt://127.0.0.1", "station": "line1-pc07"}}',
        "not_json": '{"baudrate": 2,', "empty": "", "array": "[1, 2]",
        "rate_too_high": '{"baudrate": 5}', "rate_negative": '{"baudrate": -1}',
        "rate_as_text": '{"baudrate": "2"}', "flag_as_text": '{"need_erase": "yes"}',
        "path_as_number": '{"bin_path": 7}', "flag_as_bool": '{"need_reboot": true}',
        # Found by fuzzing: a number beyond a double's range ended the station.
        "number_beyond_double": '{"baudrate": 2, "gain": 1e400}',
    })


ORDER = {"format": 1, "number": "WO-2026-0042", "product": "QN708 main board",
         "image": {"path": "../bin/vlt_app.fls", "sha256": SHA, "size": 1048576},
         "rate": 2000000, "erase": True, "reboot": False, "mass_production": True,
         "count": 500, "note": "first article approved 2026-12-14"}
UNITS = [{"name": "mac", "format": "mac", "offset": 256, "length": 6,
          "first": "02:00:00:00:00:00", "last": "02:00:00:00:ff:ff", "step": 1},
         {"name": "sn", "format": "dec", "offset": 512, "length": 8,
          "first": "00000001", "last": "99999999", "step": 1},
         {"name": "key", "format": "list", "offset": 768, "length": 16,
          "path": "keys.txt", "sha256": "c" * 64}]


SIGNATURE = {"algorithm": "ed25519", "key": "d" * 64, "value": "A" * 86 + "=="}


def order_file_seeds():
    def text(order):
        return json.dumps(order, indent=4, ensure_ascii=False) + "\n"
    counters = dict(ORDER, format=2, units=UNITS[:2])
    numbers = dict(ORDER, format=2, units=[
        {"name": "id", "format": "u32le", "offset": 0, "length": 4, "first": "0x10",
         "last": "0xffffffff", "step": 3},
        {"name": "big", "format": "u64be", "offset": 8, "length": 8, "first": "1",
         "last": "18446744073709551615", "step": 1},
        {"name": "hx", "format": "hex", "offset": 16, "length": 6, "first": "00a0",
         "last": "00ff", "step": 2}])
    corpus("order_file", {
        "order": text(ORDER), "counters": text(counters), "numbers": text(numbers),
        "with_list": text(dict(ORDER, format=2, units=UNITS)),
        "minimal": text({k: ORDER[k] for k in ("format", "number", "product", "image", "rate",
                                               "erase", "reboot", "mass_production",
                                               "count")}),
        "upper_hex": text(dict(ORDER, image=dict(ORDER["image"], sha256=SHA.upper()))),
        "reboot_and_loop": text(dict(ORDER, reboot=True)),
        "count_fraction": text(dict(ORDER, count=2.5)),
        "approved": text(dict(ORDER, signature=SIGNATURE,
                              approvals=[dict(SIGNATURE, key="e" * 64, value="Bw" * 42 + "AA==")])),
        # Found by fuzzing: a u64 counter over its whole range had no values.
        "u64_whole_range": text(dict(ORDER, format=2, units=[
            {"name": "id", "format": "u64be", "offset": 8, "length": 8, "first": "0",
             "last": "18446744073709551615", "step": 1}])),
        # Found by fuzzing: a number beyond a double's range escaped as another error.
        "number_beyond_double": '{"format": 1, "count": 1e400}',
    })


def unit_list_seeds():
    def seed(length, text):
        return bytes([length >> 8, length & 0xFF]) + text.encode()
    corpus("unit_list", {
        "keys16": seed(15, "00112233445566778899aabbccddeeff\n" * 3),
        "crlf": seed(3, "DEADBEEF\r\n01020304\r\n"),
        "no_last_end": seed(5, "0a0b0c0d0e0f\n0a0b0c0d0e0f"),
        "empty_line": seed(1, "0102\n\n0304\n"),
        "wrong_length": seed(1, "0102\n030405\n"),
        "not_hex": seed(1, "01zz\n"),
    })


def record_file_seeds():
    header = ("time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,"
              "seconds,nak_count,slot,record_id,order,unit_data\r\n")
    rows = [
        "2026-12-15 09:12:03,/dev/ttyUSB0,bin/vlt_app.fls,1048576," + SHA +
        ",2000000,1,ok,,6.214,0,1-1.4.2,6f1c0f5e-2b7e-4a47-9d2a-0c2e3f8b5a10,,\r\n",
        "2026-12-15 09:12:41,/dev/ttyUSB1,bin/vlt_app.fls,1048576," + SHA +
        ",2000000,1,failed,transfer,2.087,3,1-1.4.3,c3a9e2d1-7f40-4e8b-b6a5-91d0e4f2c7b3,"
        "WO-7,mac=02:00:00:00:00:05;sn=00000005\r\n",
        '2026-12-15 09:13:00,COM7,"C:\\fw\\a,b ""x"".fls",1024,,115200,0,stopped,sync,0.5,0,,'
        '0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21,"PO,1",\r\n',
    ]
    text = header + "".join(rows)
    after_first = len((header + rows[0]).encode())
    corpus("record_file", {
        "no_mark": "\n" + text,
        "mark_at_header": "%d\n" % len(header) + text,
        "mark_after_first": "%d 6f1c0f5e-2b7e-4a47-9d2a-0c2e3f8b5a10\n" % after_first + text,
        "mark_wrong_id": "%d c3a9e2d1-7f40-4e8b-b6a5-91d0e4f2c7b3\n" % after_first + text,
        "mark_past_end": "99999\n" + text,
        "torn_row": "\n" + header + rows[0] + rows[1][:40] + "\r\n" + rows[2],
        "open_quote": "\n" + header + rows[0][:30] + '"' + rows[0][30:] + rows[1],
        "older_layout": "\ntime,port,image,result\n2026-12-15 09:12:03,COM1,a.fls,ok\n",
        "lf_only": "\n" + text.replace("\r\n", "\n"),
        "not_a_mark": "x\n" + text,
        # Found by fuzzing: the mark after a row with a line break in a quoted field was
        # taken for a file edited by hand after a restart.
        "line_break_in_field": "\n" + header + rows[2].replace("a,b", "a\nb"),
        # Found by fuzzing: a row whose order number leaves no file name ended the outbox.
        "order_without_file_name": "\n" + header + rows[0].replace(",,\r\n", ",..,\r\n"),
        # Found by fuzzing: a mark naming another row at the same offset was never rewritten.
        "mark_of_another_row": "%d c3a9e2d1-7f40-4e8b-b6a5-91d0e4f2c7b3\n" % after_first
                               + header + rows[0],
        # Found by fuzzing: a mark past a row the line will not take (its record id
        # unreadable) named that row, so a restart sent the file again.
        "mark-past-a-row-passed-over":
            b"2\ntime,port,image,image_size,image_sha256,rate,erase,result,failing_phase,"
            b"seconds,nak_count,slot,record_id,order,u\n2026-12-15 09:12:41,/,s,1,,200,1,failed,"
            b"r,2,3,1.,c3a9e2d1-7f40-4e8b-b6a5-91d0e4f2c7b3,re-7,\n,1,\xffs,1,a,200,1,fale,an,2.,"
            b"3,1.,c2\r,WO,\n",
    })


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def bootsim_input_seeds():
    def literal(data):
        return bytes(b for byte in data for b in ((0xFF, byte) if byte >= 0xF0 else (byte,)))

    def block(sequence, data, header=0x02):
        size = 1024 if header == 0x02 else 128
        data = data.ljust(size, b"\x1a")
        crc = crc16(data)
        return literal(bytes([header, sequence, 0xFF - sequence]) + data +
                       bytes([crc >> 8, crc & 0xFF]))

    erase = bytes.fromhex("210a00c335320000000200fe01")
    rate = bytes.fromhex("210a00ef2a3100000080841e00")
    reboot = bytes.fromhex("210600ea2d38000000")
    alive = bytes.fromhex("210600c77c3f000000")
    wait = bytes([0xF6])  # 64 ms
    image = bytes(range(256)) * 5
    transfer = block(1, image[:1024]) + block(2, image[1024:]) + b"\x04"
    corpus("bootsim_input", {
        "erase": wait + literal(erase) + bytes([0xF8]) * 2,
        "transfer": wait + literal(rate) + wait + transfer + wait + literal(reboot),
        "small_blocks": wait + block(1, b"hello", 0x01) + block(1, b"again", 0x01) + b"\x04",
        "bad_crc": wait + block(1, image)[:-1] + b"\x00" + b"\x04",
        "alive": literal(reboot) + wait + literal(alive) + wait + literal(alive),
        "cancel": wait + block(1, image[:1024]) + b"\x18\x18",
        "stall": wait + block(1, image[:1024])[:300] + bytes([0xFC]) * 3 + transfer,
    })


def board_answers_seeds():
    def answers(*chunks):
        out = b""
        for chunk in chunks:
            chunk = chunk.encode("latin-1") if isinstance(chunk, str) else chunk
            out += bytes([len(chunk)]) + chunk
        return out

    def choice(erase=False, reboot=False, loop=False, image=0, rate=4):
        return bytes([int(erase) | int(reboot) << 1 | int(loop) << 2 | image << 3 | rate << 5])

    blocks = {0: 1, 1: 1, 2: 3, 3: 4}
    sync, ack, nak, can = "CCCC", "\x06", "\x15", "\x18"

    def transfer(image):
        return [sync, "C"] + [ack] * blocks[image] + [ack]

    corpus("board_answers", {
        "programmed": choice() + answers(sync, *transfer(0)),
        "erase_then_programmed": choice(erase=True, image=2) + answers(sync, sync, *transfer(2)),
        "reboot": choice(reboot=True, image=1, rate=0) + answers(sync, *transfer(1)),
        "watched_until_removed": choice(loop=True, image=3, rate=2) + answers(
            sync, *transfer(3), "ac\x00\x00", "\x00ac\x00", "", ""),
        "nak_then_resend": choice(image=2) + answers(sync, sync, "C", ack, nak, ack, "", ack,
                                                     nak, ack),
        "cancelled": choice(image=3) + answers(sync, sync, "C", ack, can, can),
        "lone_cancel_then_ack": choice() + answers(sync, sync, "C", can + ack, ack),
        "noise_in_sync": choice() + answers("CCxC", "PPCC", "", "CC", "CC", *transfer(0)),
        "erase_never_done": choice(erase=True) + answers(sync, ">>>>", "", "C", "CCC" + "x"),
        "eot_never_acked": choice() + answers(sync, sync, "C", ack, nak, nak, nak, "", ""),
        "adapter_pulled_in_sync": choice() + answers("CC"),
        "never_started": choice(image=1) + answers(sync, sync, "", "", "x", can, "x", can, can),
    })


if __name__ == "__main__":
    line_message_seeds()
    http_request_seeds()
    station_config_seeds()
    order_file_seeds()
    unit_list_seeds()
    record_file_seeds()
    bootsim_input_seeds()
    board_answers_seeds()
