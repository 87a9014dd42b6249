#include "line/server/schema_migrations.hpp"

#include <cstdlib>

namespace qn708::line {

namespace {
// The advisory lock's key: "QN708" in ASCII, the same for every qn708-line.
constexpr const char* kMigrationLock = "349204590648";

// Released when the migration ends however it ends; a lost connection releases it anyway.
class AdvisoryLock {
  public:
    explicit AdvisoryLock(PgConnection& connection) : _connection(connection) {
        _connection.exec("SELECT pg_advisory_lock($1::bigint)", {kMigrationLock});
    }
    ~AdvisoryLock() {
        try {
            if (_connection.ok())
                _connection.exec("SELECT pg_advisory_unlock($1::bigint)", {kMigrationLock});
        } catch (const DatabaseError&) {
            // The session's end releases it.
        }
    }
    AdvisoryLock(const AdvisoryLock&) = delete;
    AdvisoryLock& operator=(const AdvisoryLock&) = delete;

  private:
    PgConnection& _connection;
};

int current_version(PgConnection& connection) {
    const Result result = connection.exec("SELECT coalesce(max(version), 0) FROM schema_version");
    return std::atoi(PQgetvalue(result.get(), 0, 0));
}
}  // namespace

const std::vector<Migration>& line_migrations() {
    static const std::vector<Migration> migrations = {
        {1,
         "board_records and stations",
         {R"(CREATE TABLE board_records (
                record_id uuid PRIMARY KEY,
                station text NOT NULL,
                time timestamp NOT NULL,
                port text NOT NULL,
                slot text NOT NULL,
                image text NOT NULL,
                image_size bigint NOT NULL,
                image_sha256 text NOT NULL,
                rate text NOT NULL,
                erase boolean NOT NULL,
                result text NOT NULL,
                failing_phase text NOT NULL,
                seconds double precision NOT NULL,
                nak_count integer NOT NULL,
                "order" text NOT NULL,
                received_at timestamptz NOT NULL DEFAULT now()))",
          // Which boards got this image (by a digest's first digits too), what a station's
          // port or a slot did, what happened in an hour, and which boards failed.
          "CREATE INDEX board_records_image_sha256 ON board_records "
          "(image_sha256 text_pattern_ops)",
          "CREATE INDEX board_records_station_port ON board_records (station, port)",
          "CREATE INDEX board_records_slot ON board_records (slot)",
          "CREATE INDEX board_records_time ON board_records (time)",
          "CREATE INDEX board_records_result ON board_records (result)",
          R"(CREATE TABLE stations (
                station text PRIMARY KEY,
                program text NOT NULL,
                version text NOT NULL,
                online boolean NOT NULL,
                last_seen timestamptz NOT NULL DEFAULT now()))"}},
        {2,
         "refused messages and record conflicts",
         {// A record message the server cannot take, kept raw with its reason: the station is
          // told and stops sending it, and a person finds it here. One row per station and
          // payload, however often it came.
          R"(CREATE TABLE refused_messages (
                id bigserial PRIMARY KEY,
                station text NOT NULL,
                topic text NOT NULL,
                record_id text NOT NULL,
                reason text NOT NULL,
                payload bytea NOT NULL,
                fingerprint text NOT NULL,
                received_at timestamptz NOT NULL DEFAULT now(),
                last_received_at timestamptz NOT NULL DEFAULT now(),
                times integer NOT NULL DEFAULT 1))",
          "CREATE UNIQUE INDEX refused_messages_once ON refused_messages (station, fingerprint)",
          "CREATE INDEX refused_messages_station ON refused_messages (station, received_at)",
          // A record whose id is stored with other content (a cloned station PC, a hand-edited
          // file): the first row stays in board_records, each other copy is kept here once.
          R"(CREATE TABLE record_conflicts (
                id bigserial PRIMARY KEY,
                record_id uuid NOT NULL,
                station text NOT NULL,
                record jsonb NOT NULL,
                received_at timestamptz NOT NULL DEFAULT now()))",
          "CREATE UNIQUE INDEX record_conflicts_once ON record_conflicts "
          "(record_id, md5(record::text))",
          "CREATE INDEX record_conflicts_station ON record_conflicts (station, received_at)"}},
        {3,
         "the page's read-only role",
         {// The supervisor's page queries as qn708_page (SET ROLE): it can read the tables it
          // shows and nothing else. Roles belong to the whole database server: one made
          // before (by another database's qn708-line, or by an administrator) is taken as it
          // is. A login that may not make roles leaves it to an administrator (docs/line.md).
          R"(DO $$
            BEGIN
              IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qn708_page') THEN
                IF NOT (SELECT rolsuper OR rolcreaterole FROM pg_roles
                        WHERE rolname = current_user) THEN
                  RAISE NOTICE 'role qn708_page is missing; an administrator makes it';
                  RETURN;
                END IF;
                CREATE ROLE qn708_page NOLOGIN;
              END IF;
              GRANT SELECT ON board_records, stations, refused_messages, record_conflicts
                TO qn708_page;
              IF NOT pg_has_role(current_user, 'qn708_page', 'MEMBER') THEN
                EXECUTE format('GRANT qn708_page TO %I', current_user);
              END IF;
            END $$)"}},
        {4,
         "each order's boards",
         {// What a record's station knew of its order's target; none for a record of no order
          // or from a station that did not say.
          "ALTER TABLE board_records ADD COLUMN order_target integer",
          R"(CREATE INDEX board_records_order ON board_records ("order") WHERE "order" <> '')",
          // Counted from the stored records by the boards' rule (a stopped attempt is no
          // board), so a record delivered twice, stored once, counts once.
          R"(CREATE VIEW order_counts AS
            SELECT "order" AS number,
                   max(order_target) AS target,
                   count(*) FILTER (WHERE result = 'ok') AS programmed,
                   count(*) FILTER (WHERE result IN ('failed', 'timed out')) AS failed,
                   max(time) AS last_time
            FROM board_records WHERE "order" <> '' GROUP BY "order")",
          R"(DO $$
            BEGIN
              IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'qn708_page') THEN
                GRANT SELECT ON order_counts TO qn708_page;
              END IF;
            END $$)"}},
        {5,
         "board indices in blocks and per-board values",
         {"ALTER TABLE board_records ADD COLUMN unit_data text NOT NULL DEFAULT ''",
          // One row per order on the line: the next index any station gets. A block is
          // issued by moving next_index in the transaction that inserts the block, the row
          // locked meanwhile, so no index is ever issued twice.
          R"(CREATE TABLE unit_orders (
                order_number text PRIMARY KEY,
                fingerprint text NOT NULL,
                capacity bigint NOT NULL CHECK (capacity > 0),
                next_index bigint NOT NULL DEFAULT 0
                    CHECK (next_index >= 0 AND next_index <= capacity),
                created_at timestamptz NOT NULL DEFAULT now()))",
          // A station's block [first_index, end_index), keyed by the station's request id so
          // that a request sent again gets the block it got before. returned_from: the
          // station said the indices from there to the end were never used (never reissued).
          R"(CREATE TABLE unit_blocks (
                request_id uuid PRIMARY KEY,
                order_number text NOT NULL REFERENCES unit_orders,
                station text NOT NULL,
                first_index bigint NOT NULL,
                end_index bigint NOT NULL,
                returned_from bigint,
                issued_at timestamptz NOT NULL DEFAULT now(),
                returned_at timestamptz,
                CHECK (first_index >= 0 AND first_index < end_index),
                CHECK (returned_from IS NULL OR
                       (returned_from >= first_index AND returned_from <= end_index)),
                UNIQUE (order_number, first_index),
                UNIQUE (order_number, end_index)))",
          "CREATE INDEX unit_blocks_station ON unit_blocks (station, issued_at)",
          // Each per-board value once per order and field, with the record that holds it.
          R"(CREATE TABLE unit_values (
                order_number text NOT NULL,
                field text NOT NULL,
                value text NOT NULL,
                record_id uuid NOT NULL REFERENCES board_records,
                PRIMARY KEY (order_number, field, value)))",
          "CREATE INDEX unit_values_value ON unit_values (value)",
          "CREATE INDEX unit_values_record ON unit_values (record_id)",
          // A record holding a value another record holds already: the record is stored, the
          // clash kept here for a person to find (two boards with one serial number).
          R"(CREATE TABLE unit_value_clashes (
                id bigserial PRIMARY KEY,
                order_number text NOT NULL,
                field text NOT NULL,
                value text NOT NULL,
                record_id uuid NOT NULL,
                station text NOT NULL,
                holder_record_id uuid NOT NULL,
                received_at timestamptz NOT NULL DEFAULT now(),
                UNIQUE (record_id, field)))",
          R"(DO $$
            BEGIN
              IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'qn708_page') THEN
                GRANT SELECT ON unit_orders, unit_blocks, unit_values, unit_value_clashes
                  TO qn708_page;
              END IF;
            END $$)"}},
        {6,
         "orders released on the line and the audit trail",
         {// An order as an engineer signed it, with its image, released by qn708-line
          // --release; ended by --revoke or --close, never deleted.
          R"(CREATE TABLE released_orders (
                order_number text PRIMARY KEY,
                order_text text NOT NULL,
                signing_key text NOT NULL,
                image bytea NOT NULL,
                image_sha256 text NOT NULL,
                target integer NOT NULL CHECK (target > 0),
                state text NOT NULL DEFAULT 'released'
                    CHECK (state IN ('released', 'revoked', 'closed')),
                released_at timestamptz NOT NULL DEFAULT now(),
                ended_at timestamptz))",
          // Every act that matters, each row holding the SHA-256 of the one before
          // (audit_trail.hpp); rows are only ever added.
          R"(CREATE TABLE audit_trail (
                id bigint PRIMARY KEY,
                at timestamptz NOT NULL,
                actor text NOT NULL,
                act text NOT NULL,
                subject text NOT NULL,
                detail text NOT NULL,
                previous_sha256 text NOT NULL,
                row_sha256 text NOT NULL))",
          R"(CREATE FUNCTION audit_trail_append_only() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN
              RAISE EXCEPTION 'the audit trail is append-only';
            END $$)",
          R"(CREATE TRIGGER audit_trail_append_only BEFORE UPDATE OR DELETE OR TRUNCATE
             ON audit_trail FOR EACH STATEMENT EXECUTE FUNCTION audit_trail_append_only())",
          R"(DO $$
            BEGIN
              IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'qn708_page') THEN
                GRANT SELECT (order_number, signing_key, image_sha256, target, state,
                              released_at, ended_at) ON released_orders TO qn708_page;
                GRANT SELECT ON audit_trail TO qn708_page;
              END IF;
            END $$)"}},
        {7,
         "the order's image in its blocks",
         {// The SHA-256 the order pins its image by, as the station's request said it: its
          // boards' records name the bytes each got (its values written in), so the page
          // finds an order's boards by its image through its blocks. Empty when not said.
          "ALTER TABLE unit_blocks ADD COLUMN image_sha256 text NOT NULL DEFAULT ''",
          "CREATE INDEX unit_blocks_image_sha256 ON unit_blocks "
          "(image_sha256 text_pattern_ops)"}},
        {8,
         "refused messages kept up to a bounded size",
         {// A refused message is kept up to a bounded size (its beginning); its real size
          // beside it. A row may stand for very many messages (a count of those not kept).
          "ALTER TABLE refused_messages ADD COLUMN payload_size bigint",
          "UPDATE refused_messages SET payload_size = octet_length(payload)",
          "ALTER TABLE refused_messages ALTER COLUMN payload_size SET NOT NULL",
          "ALTER TABLE refused_messages ALTER COLUMN times TYPE bigint"}},
        {9,
         "returned places of released orders issued again",
         {// An order released on the line issues a returned rest again, so the line can reach
          // its target: reissue_of names the returned block a block was cut from, reissued_to
          // how far that block's returned rest is issued again (from returned_from). An index
          // is then in several blocks, held by one at a time; the original blocks stay
          // unique by their ends, the blocks cut from one return by their beginnings.
          "ALTER TABLE unit_blocks ADD COLUMN reissue_of uuid REFERENCES unit_blocks",
          "ALTER TABLE unit_blocks ADD COLUMN reissued_to bigint",
          R"(ALTER TABLE unit_blocks ADD CONSTRAINT unit_blocks_reissued_to CHECK (
                reissued_to IS NULL OR (returned_from IS NOT NULL AND
                                        reissued_to >= returned_from AND
                                        reissued_to <= end_index)))",
          "ALTER TABLE unit_blocks DROP CONSTRAINT unit_blocks_order_number_first_index_key",
          "ALTER TABLE unit_blocks DROP CONSTRAINT unit_blocks_order_number_end_index_key",
          "CREATE UNIQUE INDEX unit_blocks_first ON unit_blocks (order_number, first_index) "
          "WHERE reissue_of IS NULL",
          "CREATE UNIQUE INDEX unit_blocks_end ON unit_blocks (order_number, end_index) "
          "WHERE reissue_of IS NULL",
          "ALTER TABLE unit_blocks ADD CONSTRAINT unit_blocks_reissue_first "
          "UNIQUE (reissue_of, first_index)",
          // The returned rests still to issue again, lowest index first.
          "CREATE INDEX unit_blocks_reissuable ON unit_blocks "
          "(order_number, (coalesce(reissued_to, returned_from))) "
          "WHERE coalesce(reissued_to, returned_from) < end_index"}},
        {10,
         "released images kept uncompressed",
         {// A station asks for an order's image chunk by chunk; kept as it is, each chunk
          // reads its own bytes, while a compressed image is decompressed from its start for
          // every chunk. The images kept before are stored again so.
          "ALTER TABLE released_orders ALTER COLUMN image SET STORAGE EXTERNAL",
          "UPDATE released_orders SET image = image || ''::bytea"}},
        {11,
         "a station's acts in the audit trail",
         {// Each act a station sent, by its id: stored once in the audit trail (its row's id),
          // in the transaction that adds the row, so an act sent again is receipted, never
          // added twice.
          R"(CREATE TABLE station_acts (
                act_id uuid PRIMARY KEY,
                station text NOT NULL,
                audit_id bigint NOT NULL REFERENCES audit_trail (id),
                station_time text NOT NULL,
                received_at timestamptz NOT NULL DEFAULT now()))",
          R"(DO $$
            BEGIN
              IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'qn708_page') THEN
                GRANT SELECT ON station_acts TO qn708_page;
              END IF;
            END $$)"}},
    };
    return migrations;
}

MigrationReport migrate(PgConnection& connection, const std::vector<Migration>& migrations) {
    const AdvisoryLock lock(connection);
    connection.exec(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        "version integer PRIMARY KEY, purpose text NOT NULL, "
        "applied_at timestamptz NOT NULL DEFAULT now())");
    MigrationReport report;
    report.found_version = current_version(connection);
    report.version = report.found_version;
    const int known = migrations.empty() ? 0 : migrations.back().version;
    if (report.found_version > known)
        throw SchemaTooNew("the database's schema is version " +
                           std::to_string(report.found_version) + ", newer than version " +
                           std::to_string(known) + " this qn708-line knows");
    for (const Migration& migration : migrations) {
        if (migration.version <= report.version)
            continue;
        in_transaction(connection, [&] {
            for (const auto& statement : migration.statements)
                connection.exec(statement);
            connection.exec("INSERT INTO schema_version (version, purpose) VALUES ($1, $2)",
                            {std::to_string(migration.version), migration.purpose});
        });
        report.version = migration.version;
    }
    return report;
}

}  // namespace qn708::line
