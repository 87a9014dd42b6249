-- The line server's table of production records (docs/line.md), as the tests create it.
CREATE TABLE board_records (
    record_id uuid PRIMARY KEY,
    station text NOT NULL,
    time timestamp NOT NULL,
    port text NOT NULL,
    slot text NOT NULL,
    image text NOT NULL,
    image_sha256 text NOT NULL,
    rate text NOT NULL,
    result text NOT NULL,
    failing_phase text NOT NULL,
    "order" text NOT NULL,
    image_size bigint NOT NULL,
    erase boolean NOT NULL,
    seconds double precision NOT NULL,
    nak_count integer NOT NULL,
    received_at timestamptz NOT NULL DEFAULT now()
);
