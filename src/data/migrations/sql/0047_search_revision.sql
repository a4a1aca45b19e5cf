-- +goose Up

-- The search keeps its trigram index in the server process and brings it up
-- to date before each search from what changed since its last look: every
-- row carries the id of the transaction that wrote it last, and a removed
-- row leaves its key behind with the id of the removing transaction. A
-- reader that saw the database at a snapshot whose oldest running
-- transaction was X finds every later change among the keys stamped X or
-- higher.
--
-- The removed keys are forgotten once their transactions ended long enough
-- ago (search_document_prune): the pruning takes a mark, the oldest
-- transaction still running then, and when the mark has aged past the
-- retention deletes the keys stamped below it, raising `below` past every
-- key it deleted in the same transaction. A reader whose last look's oldest
-- running transaction lies below `below` may have missed a deleted key and
-- reads every row afresh; any other reader never needs a deleted key, as
-- each change after its look carries a stamp of that transaction or higher.
ALTER TABLE search_document ADD COLUMN rev bigint NOT NULL DEFAULT 0;
CREATE INDEX search_document_rev_idx ON search_document (rev);

CREATE TABLE search_document_gone (
    entity_type text NOT NULL,
    entity_id   uuid NOT NULL,
    rev         bigint NOT NULL
);
CREATE INDEX search_document_gone_rev_idx ON search_document_gone (rev);

CREATE TABLE search_document_prune (
    id        bigint PRIMARY KEY CHECK (id = 1),
    below     bigint NOT NULL DEFAULT 0,
    mark      bigint NOT NULL DEFAULT 0,
    marked_at timestamptz NOT NULL DEFAULT '-infinity'
);
INSERT INTO search_document_prune (id) VALUES (1);

-- +goose StatementBegin
CREATE FUNCTION search_document_stamp() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.rev := pg_current_xact_id()::text::bigint;
  IF TG_OP = 'UPDATE' AND (OLD.entity_type, OLD.entity_id) IS DISTINCT FROM (NEW.entity_type, NEW.entity_id) THEN
    INSERT INTO search_document_gone (entity_type, entity_id, rev) VALUES (OLD.entity_type, OLD.entity_id, NEW.rev);
  END IF;
  RETURN NEW;
END;
$$;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE FUNCTION search_document_forget() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO search_document_gone (entity_type, entity_id, rev)
  VALUES (OLD.entity_type, OLD.entity_id, pg_current_xact_id()::text::bigint);
  RETURN NULL;
END;
$$;
-- +goose StatementEnd

CREATE TRIGGER search_document_stamp BEFORE INSERT OR UPDATE ON search_document
    FOR EACH ROW EXECUTE FUNCTION search_document_stamp();
CREATE TRIGGER search_document_forget AFTER DELETE ON search_document
    FOR EACH ROW EXECUTE FUNCTION search_document_forget();

-- +goose Down
SELECT 1;
