#!/usr/bin/env python3
"""The shape check on small trees written for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SHAPE = os.path.join(HERE, '..', '..', '..', 'tools', 'layering', 'shape.py')

ORDER = """[areas]
base
api
directory
frame
domains
[domains]
people
hours
[services]
hours   the clock server keeps its own rows
[shared-tables]
"""


def run(files, order=ORDER):
    with tempfile.TemporaryDirectory() as tree:
        for rel, text in {**files, 'order.txt': order}.items():
            path = os.path.join(tree, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        os.makedirs(os.path.join(tree, 'src'), exist_ok=True)
        p = subprocess.run([sys.executable, SHAPE, '--order', os.path.join(tree, 'order.txt'), tree],
                           capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout.splitlines(), p.stderr


class ShapeTest(unittest.TestCase):
    def test_a_store_package_includes_neither_the_generated_api_nor_the_frame(self):
        rc, out, _ = run({
            'src/domains/people/peoplestore/store.h': '#include "frame/frame.h"\n',
            'src/domains/people/peoplestore/store.cc': '#include <frame/x.h>\n#include "api/apigen/shared.h"\n',
            'src/directory/names/names.h': '#include "api/apigen/parts/people.h"\n',
            # The adapters at a domain's top may use both.
            'src/domains/people/people.cc': '#include "api/apigen/shared.h"\n#include "frame/frame.h"\n',
            # Nor may a store take them in through a header of ours...
            'src/domains/people/parts.h': '#include "domains/people/leave.h"\n',
            'src/domains/people/leave.h': '#include "api/apigen/parts/people.h"\n',
            'src/domains/people/peoplestore/rows.cc': '#include "domains/people/parts.h"\n',
            # ...while one that brings in neither is fine, cycles too.
            'src/domains/people/types.h': '#include "domains/people/more.h"\n',
            'src/domains/people/more.h': '#include "domains/people/types.h"\n',
            'src/domains/people/peoplestore/types.cc': '#include "domains/people/types.h"\n',
        })
        self.assertEqual(rc, 1)
        self.assertEqual(out[:-1], [
            'src/directory/names/names.h:1: a store or service package includes "api/apigen/parts/people.h"',
            'src/domains/people/peoplestore/rows.cc:1: a store or service package includes '
            '"domains/people/parts.h", which brings in "api/apigen/parts/people.h" '
            '(domains/people/parts.h -> domains/people/leave.h -> api/apigen/parts/people.h)',
            'src/domains/people/peoplestore/store.cc:2: a store or service package includes "api/apigen/shared.h"',
            'src/domains/people/peoplestore/store.h:1: a store or service package includes "frame/frame.h"',
        ])

    def test_adapters_own_no_statements_unless_their_domain_is_a_service(self):
        rc, out, _ = run({
            'src/domains/people/sql/people.sql': 'SELECT 1;\n',
            'src/domains/hours/sql/clock.sql': 'SELECT 1;\n',
            'src/domains/people/peoplestore/sql/person.sql': 'SELECT 1;\n',
        })
        self.assertEqual((rc, out[:-1]), (1, [
            'src/domains/people/sql/people.sql: the adapters of domain people own statements; '
            'they belong to one of its store packages',
        ]))

    def test_adapters_run_no_statements_of_a_store(self):
        cases = [
            ('a query object built and called', 'return peoplestore::sql::Queries(db).GetPerson(ctx, id);',
             'calls statement GetPerson'),
            ('a statement named through the class', 'auto get = std::bind_front(&sql::Queries::GetPerson, q);',
             'names statement GetPerson'),
            ('a declared query object', 'const sql::Queries q(*srv_.DB);\nauto n = q.CountPeople(ctx);',
             'calls statement CountPeople'),
            ('a transaction\'s query object used',
             'srv_.withTx(ctx, [&](const peoplestore::sql::Queries& q) { return q.DeletePerson(ctx, id); });',
             'calls statement DeletePerson'),
            ('a query object handed on', 'return peoplestore::Load(ctx, sql::Queries(db));', 'builds a query object'),
        ]
        for name, code, what in cases:
            with self.subTest(name):
                rc, out, _ = run({'src/domains/people/people.cc': f'void f() {{\n  {code}\n}}\n'})
                self.assertEqual(rc, 1)
                self.assertTrue(all(l.startswith('src/domains/people/people.cc:') for l in out[:-1]), out)
                self.assertTrue(any(what in l for l in out[:-1]), out)
        # A store calls its own statements, a service's top runs its own, and
        # an adapter may take a transaction's query object to hand on its
        # handle, or call its store's functions; comments and strings are
        # not code.
        rc, out, _ = run({
            'src/domains/people/peoplestore/store.cc': 'return sql::Queries(db).GetPerson(ctx, id);\n',
            'src/domains/hours/clock.cc': 'return sql::Queries(db).GetDay(ctx, id);\n',
            'src/domains/people/people.cc':
                'auto r = frame::withTxRow<Row>(s, ctx, [&](const sql::Queries& q) {\n'
                '  return peoplestore::GetPerson(ctx, q.db(), id);\n});\n'
                '// sql::Queries(db).GetPerson(ctx, id)\nauto t = "sql::Queries::GetPerson";\n',
        })
        self.assertEqual((rc, out), (0, []))

    def test_each_table_has_one_writing_package(self):
        files = {
            'src/domains/people/peoplestore/sql/person.sql':
                '-- name: Rename\nUPDATE person SET name = $1;\n'
                'INSERT INTO public.badge (id) VALUES ($1) ON CONFLICT (id) DO UPDATE SET id = $1;\n'
                'CREATE TRIGGER person_seen AFTER UPDATE OF name ON person\n'
                '  FOR EACH ROW EXECUTE FUNCTION person_seen();\n',
            'src/domains/hours/hourstore/sql/day.sql':
                # A row lock, a comment, a read and a trigger's update event
                # name no write.
                'SELECT * FROM person FOR UPDATE OF person;\n-- UPDATE person\n'
                'CREATE TRIGGER day_seen AFTER INSERT OR UPDATE OF person_id, day ON person\n'
                '  FOR EACH ROW EXECUTE FUNCTION day_seen();\n'
                'WITH gone AS (DELETE FROM badge RETURNING id) SELECT 1;\n',
            'src/data/migrations/sql/0001.sql': 'UPDATE person SET name = \'\';\n',
        }
        rc, out, _ = run(files)
        self.assertEqual((rc, out[:-1]), (1, [
            'table badge is written by 2 packages: domains/hours/hourstore, domains/people/peoplestore; '
            'one owns it, the others call its functions',
        ]))
        listed = ORDER + 'badge domains/hours/hourstore domains/people/peoplestore  the sweep clears old badges\n'
        self.assertEqual(run(files, listed), (0, [], ''))

    def test_the_rows_a_function_writes_count_for_its_owner(self):
        files = {
            'src/domains/people/peoplestore/sql/person.sql': '-- name: Rename\nUPDATE person SET name = $1;\n',
            # A trigger the package keeps among its definitions: its rows are
            # the package's, and its migration copy is history.
            'src/domains/people/peoplestore/sql/definitions/person.sql':
                'CREATE OR REPLACE FUNCTION person_trg() RETURNS trigger LANGUAGE plpgsql AS $$\n'
                'BEGIN INSERT INTO tally (n) VALUES (1); RETURN NULL; END $$;\n',
            'src/data/migrations/sql/0001_x.sql':
                '-- +goose Up\n'
                'CREATE FUNCTION person_trg() RETURNS trigger LANGUAGE plpgsql AS $$\n'
                'BEGIN INSERT INTO person (id) VALUES (1); RETURN NULL; END $$;\n'
                'CREATE FUNCTION badge_trg() RETURNS trigger LANGUAGE plpgsql AS $body$\n'
                'BEGIN UPDATE person SET name = NULL; RETURN NULL; END $body$;\n'
                'CREATE FUNCTION gone_trg() RETURNS trigger LANGUAGE plpgsql AS $$\n'
                'BEGIN DELETE FROM person; RETURN NULL; END $$;\n'
                'DROP FUNCTION gone_trg();\n'
                # A one-time change of the migration counts for no one.
                'UPDATE person SET name = \'\';\n'
                '-- +goose Down\nCREATE FUNCTION down_trg() RETURNS void AS $$ DELETE FROM person $$;\n',
            'src/data/tally/sql/tally.sql': '-- name: Fold\nDELETE FROM tally;\n',
        }
        rc, out, _ = run(files)
        self.assertEqual((rc, out[:-1]), (1, [
            'src/data/migrations/sql/0001_x.sql: function badge_trg writes person and has no owner; '
            '[functions] names its package, or the package defines it',
            'table tally is written by 2 packages: data/tally, domains/people/peoplestore; '
            'one owns it, the others call its functions',
        ]))
        owned = (ORDER + 'tally data/tally domains/people/peoplestore  the trigger keeps the tally\n'
                 '[functions]\nbadge_trg domains/hours/hourstore  the badges\n')
        rc, out, _ = run(files, owned)
        self.assertEqual((rc, out[:-1]), (1, [
            'table person is written by 2 packages: domains/hours/hourstore, domains/people/peoplestore; '
            'one owns it, the others call its functions',
        ]))
        fixed = owned.replace('badge_trg domains/hours/hourstore', 'badge_trg domains/people/peoplestore')
        self.assertEqual(run(files, fixed), (0, [], ''))
        stale = fixed + 'gone_trg domains/people/peoplestore  dropped\nperson_trg domains/people/peoplestore  x\n'
        self.assertEqual(run(files, stale)[1][:-1], [
            '[functions] names gone_trg, which no migration defines',
            "[functions] names person_trg, which a package's definitions define",
        ])

    def test_a_trigger_on_another_packages_table_is_declared(self):
        files = {
            'src/domains/people/peoplestore/sql/person.sql': '-- name: Rename\nUPDATE person SET name = $1;\n',
            'src/domains/hours/hourstore/sql/day.sql': '-- name: Add\nINSERT INTO day (id) VALUES ($1);\n',
            'src/domains/hours/hourstore/sql/definitions/day.sql':
                '-- +lock person IN SHARE ROW EXCLUSIVE MODE\n'
                'CREATE OR REPLACE FUNCTION day_person_trg() RETURNS trigger LANGUAGE plpgsql AS $$\n'
                'BEGIN UPDATE day SET person_name = NEW.name; RETURN NULL; END $$;\n'
                # The hours' function inside the people's writes.
                'CREATE OR REPLACE TRIGGER day_person AFTER UPDATE OF name ON public.person\n'
                '  FOR EACH ROW WHEN (OLD.name IS DISTINCT FROM NEW.name) EXECUTE FUNCTION day_person_trg();\n'
                # On a table no package writes.
                'CREATE TRIGGER "day_seen" BEFORE INSERT ON badge FOR EACH ROW EXECUTE PROCEDURE day_person_trg();\n'
                # On its own table: fine. A comment names no trigger.
                'CREATE OR REPLACE TRIGGER day_touch BEFORE UPDATE ON day FOR EACH ROW EXECUTE FUNCTION day_person_trg();\n'
                '-- CREATE TRIGGER day_other AFTER INSERT ON person FOR EACH ROW EXECUTE FUNCTION x();\n',
        }
        rc, out, _ = run(files)
        self.assertEqual((rc, out[:-1]), (1, [
            "src/domains/hours/hourstore/sql/definitions/day.sql: trigger day_person runs domains/hours/hourstore's "
            'function day_person_trg on table person, which domains/people/peoplestore writes; '
            "[triggers] names it with why, or the table's package attaches it",
            "src/domains/hours/hourstore/sql/definitions/day.sql: trigger day_seen runs domains/hours/hourstore's "
            "function day_person_trg on table badge, which no package writes; "
            "[triggers] names it with why, or the table's package attaches it",
        ]))
        declared = (ORDER + '[triggers]\n'
                    'day_person person domains/hours/hourstore  a day shows its person\'s name\n'
                    'day_seen   badge  domains/hours/hourstore  a badge marks the day seen\n')
        self.assertEqual(run(files, declared), (0, [], ''))
        # A line for another package, for a trigger on the package's own
        # table, or for a trigger no definition attaches is refused too.
        stale = (ORDER + '[triggers]\n'
                 'day_person person domains/people/peoplestore  the wrong package\n'
                 'day_seen   badge  domains/hours/hourstore  a badge marks the day seen\n'
                 'day_touch  day    domains/hours/hourstore  its own table\n'
                 'day_gone   person domains/hours/hourstore  dropped\n')
        self.assertEqual(run(files, stale)[1][:-1], [
            "src/domains/hours/hourstore/sql/definitions/day.sql: trigger day_person runs domains/hours/hourstore's "
            'function day_person_trg on table person, which domains/people/peoplestore writes; '
            "[triggers] names it with why, or the table's package attaches it",
            "[triggers] names day_gone on person, which no package's definitions attach",
            '[triggers] names day_person on person for domains/people/peoplestore, '
            'but domains/hours/hourstore attaches it',
            '[triggers] names day_touch on day, a table its package domains/hours/hourstore writes itself',
        ])

    def test_a_second_writer_is_found_however_it_is_spelled(self):
        owner = {'src/domains/people/peoplestore/sql/person.sql': 'UPDATE person SET name = $1;\n'}
        breach = ('table person is written by 2 packages: domains/hours/hourstore, domains/people/peoplestore; '
                  'one owns it, the others call its functions')
        cases = [
            ('a quoted name', 'src/domains/hours/hourstore/sql/day.sql', 'UPDATE "person" SET name = $1;\n'),
            ('a quoted schema and name', 'src/domains/hours/hourstore/sql/day.sql',
             'DELETE FROM "public"."person" WHERE id = $1;\n'),
            ('a truncation', 'src/domains/hours/hourstore/sql/day.sql', 'TRUNCATE person;\n'),
            ('a truncation of a list', 'src/domains/hours/hourstore/sql/day.sql',
             'TRUNCATE TABLE ONLY badge, person * RESTART IDENTITY;\n'),
            ('a statement in a C++ source', 'src/domains/hours/hourstore/day.cc',
             'Error Clear(dbx::Tx& tx) {\n  return tx.Exec(ctx, "UPDATE person "\n'
             '                      "SET name = \'\' WHERE id = $1", id).error();\n}\n'),
            ('a raw literal in a header', 'src/domains/hours/hourstore/day.h',
             'constexpr char kWipe[] = R"sql(\n  INSERT INTO "person" (id) VALUES ($1)\n)sql";\n'),
            ('a header in the sql folder', 'src/domains/hours/hourstore/sql/rows.h',
             'inline constexpr std::string_view kDrop = "TRUNCATE \\"person\\"";\n'),
        ]
        for name, rel, text in cases:
            with self.subTest(name):
                rc, out, _ = run({**owner, rel: text})
                self.assertEqual((rc, out[:-1]), (1, [breach]))

    def test_cpp_sources_are_read_for_statements_only(self):
        # Prose, comments, row locks, a name built at run time and the
        # migrations' code name no second writer.
        rc, out, _ = run({
            'src/domains/people/peoplestore/sql/person.sql': 'UPDATE person SET name = $1;\n',
            'src/domains/hours/hours.cc':
                '// UPDATE person SET name = 1\n/* DELETE FROM person */\n'
                'auto a = problem::Forbidden("employees may only update person rows of their own");\n'
                'auto b = "SELECT * FROM person FOR UPDATE OF person";\nauto c = \'"\';\n'
                'auto d = 1\'000;\nauto e = "TRUNCATE TABLE " + list + " RESTART IDENTITY";\n',
            'src/data/migrations/apply.cc': 'auto x = "UPDATE person SET name = \'\'";\n',
        })
        self.assertEqual((rc, out), (0, []))

    def test_broken_lists_are_refused(self):
        cases = [
            ('[areas]\nbase\n[services]\nhours\n', 'a service is "domain reason"'),
            ('[areas]\nbase\n[shared-tables]\nbadge domains/a/b why not\n', 'names two packages or more'),
            ('[areas]\nbase\n[triggers]\nday_person person  why not\n', 'a trigger is "trigger table package reason"'),
        ]
        for text, message in cases:
            with self.subTest(message):
                rc, out, err = run({}, text)
                self.assertEqual((rc, out), (2, []))
                self.assertIn(message, err)


if __name__ == '__main__':
    unittest.main()
