-- +goose Up

-- A recipient the server refused for good (a permanent refusal, not a give-up
-- after temporary failures): no retry can deliver to it.
ALTER TABLE mail_delivery ADD COLUMN refused boolean NOT NULL DEFAULT false;
-- No recipient is left that a retry could deliver: every one was accepted or
-- refused for good. Such a dispatch no longer holds its document's send slot,
-- so the document can be sent again (to a corrected address).
ALTER TABLE mail_dispatch ADD COLUMN finished boolean NOT NULL DEFAULT false;

-- Failures written before: every one that is not a give-up was a refusal.
UPDATE mail_delivery SET refused = true
WHERE state = 'failed' AND coalesce(last_error, '') NOT LIKE 'gave up after %';

-- Whether a dispatch is finished: it has deliveries, and each one is accepted
-- or refused for good.
-- +goose StatementBegin
CREATE FUNCTION mail_dispatch_finished(dispatch uuid) RETURNS boolean
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  SELECT EXISTS (SELECT 1 FROM mail_delivery x WHERE x.dispatch_id = dispatch)
     AND NOT EXISTS (SELECT 1 FROM mail_delivery x
                     WHERE x.dispatch_id = dispatch AND x.state <> 'accepted'
                       AND NOT (x.state = 'failed' AND x.refused))
$$;
-- +goose StatementEnd

UPDATE mail_dispatch SET finished = true
WHERE state IN ('sent', 'partial', 'failed') AND mail_dispatch_finished(id);

DROP INDEX mail_dispatch_open_uq;
-- A document has at most one open dispatch per purpose and variant that still
-- has a recipient to serve.
CREATE UNIQUE INDEX mail_dispatch_open_uq ON mail_dispatch (subject_kind, subject_id, purpose, variant_key)
    WHERE state IN ('queued', 'sending', 'partial', 'blocked') AND NOT finished;

-- +goose Down
DROP INDEX mail_dispatch_open_uq;
CREATE UNIQUE INDEX mail_dispatch_open_uq ON mail_dispatch (subject_kind, subject_id, purpose, variant_key)
    WHERE state IN ('queued', 'sending', 'partial', 'blocked');
ALTER TABLE mail_dispatch DROP COLUMN finished;
DROP FUNCTION mail_dispatch_finished(uuid);
ALTER TABLE mail_delivery DROP COLUMN refused;
