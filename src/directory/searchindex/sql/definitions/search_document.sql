-- The search index's triggers: the revision a document's row is stamped
-- with, and what left the index (search_document_gone), for the index's
-- readers to catch up by.
--
-- Applied after the migrations whenever this text changes (docs/migrations.md,
-- "Definitions"): each function is created or replaced, which takes no
-- table's lock; the triggers that call them stay as the migrations made them.

CREATE OR REPLACE FUNCTION search_document_stamp() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.rev := pg_current_xact_id()::text::bigint;
  IF TG_OP = 'UPDATE' AND (OLD.entity_type, OLD.entity_id) IS DISTINCT FROM (NEW.entity_type, NEW.entity_id) THEN
    INSERT INTO search_document_gone (entity_type, entity_id, rev) VALUES (OLD.entity_type, OLD.entity_id, NEW.rev);
  END IF;
  RETURN NEW;
END;
$$;

CREATE OR REPLACE FUNCTION search_document_forget() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO search_document_gone (entity_type, entity_id, rev)
  VALUES (OLD.entity_type, OLD.entity_id, pg_current_xact_id()::text::bigint);
  RETURN NULL;
END;
$$;
