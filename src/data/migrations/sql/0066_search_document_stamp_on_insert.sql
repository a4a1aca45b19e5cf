-- +goose Up
-- A row trigger before an update makes PostgreSQL compute the full-text
-- vector again whatever the update sets. The revision is now stamped by the
-- trigger on an insert and by the statement that rewrites a row's text, so
-- that an update of the instant alone (a save that changed no searchable
-- word) leaves the vector and the row's index entries as they are. An
-- update that moves a row to another key, or changes its text without
-- stamping it (as a restore might), is stamped after it.

-- +goose StatementBegin
CREATE FUNCTION search_document_rekeyed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF (OLD.entity_type, OLD.entity_id) IS DISTINCT FROM (NEW.entity_type, NEW.entity_id) THEN
    INSERT INTO search_document_gone (entity_type, entity_id, rev)
    VALUES (OLD.entity_type, OLD.entity_id, pg_current_xact_id()::text::bigint);
  END IF;
  UPDATE search_document SET rev = pg_current_xact_id()::text::bigint
  WHERE entity_type = NEW.entity_type AND entity_id = NEW.entity_id;
  RETURN NULL;
END;
$$;
-- +goose StatementEnd

DROP TRIGGER search_document_stamp ON search_document;
CREATE TRIGGER search_document_stamp BEFORE INSERT ON search_document
    FOR EACH ROW EXECUTE FUNCTION search_document_stamp();
CREATE TRIGGER search_document_rekeyed AFTER UPDATE ON search_document
    FOR EACH ROW WHEN ((OLD.entity_type, OLD.entity_id) IS DISTINCT FROM (NEW.entity_type, NEW.entity_id)
                       OR (OLD.text IS DISTINCT FROM NEW.text AND OLD.rev = NEW.rev))
    EXECUTE FUNCTION search_document_rekeyed();

-- +goose Down
SELECT 1;
