-- The search index's triggers: the revision a document's row is stamped
-- with on its insert (a rewrite of its text stamps it in its statement), and
-- what left the index (search_document_gone), for the index's readers to
-- catch up by.
--
-- Applied after the migrations whenever this text changes (docs/migrations.md,
-- "Definitions"): each function is created or replaced, which takes no
-- table's lock; the triggers that call them stay as the migrations made them.

CREATE OR REPLACE FUNCTION search_document_stamp() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.rev := pg_current_xact_id()::text::bigint;
  RETURN NEW;
END;
$$;

-- After an update that moved a row to another key, or changed its text
-- without stamping it: the old key left the index, the row is written by
-- this transaction.
CREATE OR REPLACE FUNCTION search_document_rekeyed() RETURNS trigger LANGUAGE plpgsql AS $$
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

CREATE OR REPLACE FUNCTION search_document_forget() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO search_document_gone (entity_type, entity_id, rev)
  VALUES (OLD.entity_type, OLD.entity_id, pg_current_xact_id()::text::bigint);
  RETURN NULL;
END;
$$;
