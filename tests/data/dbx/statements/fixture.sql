CREATE TABLE example_item (
  id uuid PRIMARY KEY,
  name text NOT NULL,
  note text,
  qty bigint NOT NULL,
  small integer NOT NULL,
  flag boolean NOT NULL,
  at timestamptz NOT NULL,
  day date,
  starts time,
  tags text[] NOT NULL,
  ref_ids uuid[] NOT NULL,
  data jsonb,
  blob bytea,
  price numeric,
  ratio float8,
  CONSTRAINT example_item_qty_ck CHECK (qty >= 0)
);
CREATE UNIQUE INDEX example_item_name_uq ON example_item (name);
