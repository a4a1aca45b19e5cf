-- +goose Up

-- Whether the message of the delivery's batch, as it first went out, names the
-- recipient in its To (the recipients the server took on that try). A later
-- try sends that same message to the batch's other recipients, so that one
-- Message-ID names one message. Rows written before know of no such message:
-- their next try goes out as a new one, as it did.
ALTER TABLE mail_delivery ADD COLUMN named boolean NOT NULL DEFAULT false;

-- +goose Down
ALTER TABLE mail_delivery DROP COLUMN named;
