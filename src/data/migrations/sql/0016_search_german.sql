-- +goose Up

-- German full text search: accents are removed first, a word the German
-- ispell dictionary knows becomes its lexemes, any other word is stemmed.
-- The files de_de.affix and de_de.dict must lie in the server's text search
-- data directory.
CREATE TEXT SEARCH DICTIONARY nuv_de_ispell (
    TEMPLATE = ispell,
    DictFile = de_de,
    AffFile = de_de,
    StopWords = german
);
CREATE TEXT SEARCH DICTIONARY nuv_de_stem (
    TEMPLATE = snowball,
    Language = german,
    StopWords = german
);
CREATE TEXT SEARCH CONFIGURATION nuv_de (COPY = german);
ALTER TEXT SEARCH CONFIGURATION nuv_de
    ALTER MAPPING FOR asciiword, word, hword, hword_part, hword_asciipart, asciihword
    WITH unaccent, nuv_de_ispell, nuv_de_stem;

ALTER TABLE search_document
    ADD COLUMN text_tsv tsvector GENERATED ALWAYS AS (to_tsvector('nuv_de'::regconfig, text)) STORED;
CREATE INDEX search_document_tsv_idx ON search_document USING gin (text_tsv);

-- +goose Down
SELECT 1;
