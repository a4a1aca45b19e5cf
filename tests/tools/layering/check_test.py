#!/usr/bin/env python3
"""The include check on a small tree whose upward includes are known."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, '..', '..', '..', 'tools', 'layering', 'check.py')
FIXTURE = os.path.join(HERE, 'fixtures')


def run(tree, *flags):
    order = os.path.join(tree, 'order.txt')
    p = subprocess.run([sys.executable, CHECK, '--order', order, *flags, tree],
                       capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


class CheckTest(unittest.TestCase):
    def test_names_each_upward_include_not_listed(self):
        rc, out, err = run(FIXTURE)
        order = os.path.join(FIXTURE, 'order.txt')
        self.assertEqual(err, '')
        self.assertEqual(out.splitlines(), [
            'note: listed in pending but no longer included: domains/hours/gone.cc domains/files/files.h',
            'note: the face rule +gone.h of hours (order line 18) names no file',
            'src/base/core/text.h:3: includes "net/http/request.h": area base may not use net, above it',
            'src/domains/hours/hourstore/hourstore.h:3: includes "domains/files/files.h": '
            'domain hours may not use files, above it',
            # Angle and relative spellings are read; the longest rule of a face decides.
            'src/domains/hours/hourstore/shifts.cc:4: includes "domains/people/peoplestore/rows.h": '
            'the face of people shuts it out (-peoplestore/rows.h, order line 16)',
            'src/domains/hours/hourstore/shifts.cc:5: includes "domains/people/people.h": '
            'a store package uses an adapter header of people',
            'src/domains/hours/hourstore/shifts.cc:7: includes "domains/people/peoplestore/sql/queries.h": '
            'the statements of a package of people are its own',
            'src/domains/hours/roster.cc:3: includes "domains/people/private.h": '
            'no rule of the face of people admits private.h',
            'src/domains/notes/notes.h:2: includes "domains/files/files.h": domain notes may not use files, beside it',
            'src/domains/hours/CMakeLists.txt:3: depends on daze::files: domain hours may not use files, above it',
            'src/domains/hours/CMakeLists.txt:3: depends on daze::hidden: '
            'the face of people admits no header of domains/people/hidden',
            'src/domains/hours/hourstore/CMakeLists.txt:1: depends on daze::people: '
            'a store package depends on the adapters of people',
            'src/domains/hours/hourstore/CMakeLists.txt:2: depends on domains/files: '
            'domain hours may not use files, above it',
            'src/domains/stray/stray.cc: domain stray is not in the domain order',
            f'12 layering error(s); the order is {order}',
        ])
        self.assertEqual(rc, 1)

    def test_pending_written_from_the_tree_then_clean(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, 'tree')
            shutil.copytree(FIXTURE, tree)
            shutil.rmtree(os.path.join(tree, 'src', 'domains', 'stray'))
            self.assertEqual(run(tree, '--write-pending')[0], 0)
            with open(os.path.join(tree, 'order.txt'), encoding='utf-8') as f:
                lines = [l for l in f.read().splitlines() if l and not l.startswith('#')]
            self.assertEqual(lines[lines.index('[pending]'):], [
                '[pending]',
                'base/core/text.h net/http/request.h',
                'domains/hours/CMakeLists.txt daze::files',
                'domains/hours/CMakeLists.txt daze::hidden',
                'domains/hours/hours.cc domains/notes/notes.h',
                'domains/hours/hourstore/CMakeLists.txt daze::people',
                'domains/hours/hourstore/CMakeLists.txt domains/files',
                'domains/hours/hourstore/hourstore.h domains/files/files.h',
                'domains/hours/hourstore/shifts.cc domains/people/people.h',
                'domains/hours/hourstore/shifts.cc domains/people/peoplestore/rows.h',
                'domains/hours/hourstore/shifts.cc domains/people/peoplestore/sql/queries.h',
                'domains/hours/roster.cc domains/people/private.h',
                'domains/notes/notes.h domains/files/files.h',
            ])
            self.assertIn('domains/people/people.cc domains/hours/hours.h   people answer with the hours of a person',
                          lines)
            self.assertEqual(run(tree), (0, 'note: the face rule +gone.h of hours (order line 18) names no file\n', ''))

    def test_broken_order_is_refused(self):
        cases = [
            ('base\n[areas]\nbase\n', 'text before the first section'),
            ('[areas]\nbase\n[layers]\n', 'unknown section [layers]'),
            ('[areas]\nbase\n[domains]\npeople\nhours people\n', 'domain people listed twice'),
            ('[areas]\nbase\n[exceptions]\nbase/a.h net/b.h\n', 'an exception is "file include reason"'),
            ('[areas]\nbase\n[domains]\npeople\n[faces]\nhours +hours.h\n', 'the face of hours, which is not in the'),
            ('[areas]\nbase\n[domains]\npeople\n[faces]\npeople people.h\n', 'a face line is "domain rule... [reason]"'),
            ('[areas]\nbase\n[domains]\npeople\n[faces]\npeople +../x.h\n', 'a rule is +PATH or -PATH'),
        ]
        for text, message in cases:
            with self.subTest(message), tempfile.TemporaryDirectory() as tree:
                os.mkdir(os.path.join(tree, 'src'))
                with open(os.path.join(tree, 'order.txt'), 'w', encoding='utf-8') as f:
                    f.write(text)
                rc, out, err = run(tree)
                self.assertEqual((rc, out), (2, ''))
                self.assertIn(message, err)

    def test_face_rule_beyond_a_main_header_gives_a_reason(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, 'tree')
            shutil.copytree(FIXTURE, tree)
            with open(os.path.join(tree, 'order.txt'), encoding='utf-8') as f:
                text = f.read()
            text = text.replace("-peoplestore/rows.h   the store's other headers, not its rows", '-peoplestore/rows.h')
            text = text.replace('hours  +hours.h', 'hours  +hours.h +hourstore/hourstore.h')
            with open(os.path.join(tree, 'order.txt'), 'w', encoding='utf-8') as f:
                f.write(text)
            rc, out, _ = run(tree)
            self.assertEqual(rc, 1)
            lines = out.splitlines()
            # The store's only header is its main one; a folder names more.
            self.assertIn("order line 16: the face rule +peoplestore/ of people names more than its package's "
                          "main header and gives no reason", lines)
            self.assertEqual([l for l in lines if 'hourstore.h of hours' in l], [])

    def test_package_cycles_are_refused(self):
        files = {
            # A domain's adapters and its store use each other.
            'src/domains/people/people.h': '#pragma once\n#include "domains/people/peoplestore/peoplestore.h"\n',
            'src/domains/people/peoplestore/peoplestore.h': '#pragma once\n#include "../people.h"\n',
            # Two stores through their CMake dependencies.
            'src/domains/people/rows/CMakeLists.txt': 'daze_library(rows DEPS daze::core daze::sums)\n',
            'src/domains/people/sums/CMakeLists.txt': 'daze_library(sums DEPS daze::rows)\n',
            # Three packages of an area around, through a statement header.
            'src/base/a/a.h': '#include "base/b/sql/queries.h"\n',
            'src/base/b/sql/queries.sql': '-- name: X\nSELECT 1;\n',
            'src/base/b/b.cc': '#include "base/c/c.h"\n',
            'src/base/c/c.h': '#include <base/a/a.h>\n',
            # A use against the order is named by itself, not as a cycle too.
            'src/base/core/CMakeLists.txt': 'daze_library(core)\n',
            'src/base/core/core.h': '#include "domains/people/people.h"\n',
            'src/domains/people/people.cc': '#include "base/core/core.h"\n',
        }
        order = '[areas]\nbase\ndomains\n[domains]\npeople\n'
        with tempfile.TemporaryDirectory() as tree:
            for rel, text in {**files, 'order.txt': order}.items():
                os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
                with open(os.path.join(tree, rel), 'w', encoding='utf-8') as f:
                    f.write(text)
            rc, out, err = run(tree)
            self.assertEqual((rc, err), (1, ''))
            self.assertEqual(out.splitlines(), [
                'src/base/core/core.h:1: includes "domains/people/people.h": area base may not use domains, above it',
                'package cycle base/a -> base/b -> base/c -> base/a: src/base/a/a.h:1 includes "base/b/sql/queries.h"; '
                'src/base/b/b.cc:1 includes "base/c/c.h"; src/base/c/c.h:1 includes "base/a/a.h"',
                'package cycle domains/people -> domains/people/peoplestore -> domains/people: '
                'src/domains/people/people.h:2 includes "domains/people/peoplestore/peoplestore.h"; '
                'src/domains/people/peoplestore/peoplestore.h:2 includes "domains/people/people.h"',
                'package cycle domains/people/rows -> domains/people/sums -> domains/people/rows: '
                'src/domains/people/rows/CMakeLists.txt:1 depends on daze::sums; '
                'src/domains/people/sums/CMakeLists.txt:1 depends on daze::rows',
                f'4 layering error(s); the order is {os.path.join(tree, "order.txt")}',
            ])
            self.assertEqual(run(tree, '--figures')[1].splitlines()[-3], 'package cycles: 3')
            # One way each: no cycle is left.
            for rel, text in [('src/domains/people/peoplestore/peoplestore.h', '#pragma once\n'),
                              ('src/domains/people/sums/CMakeLists.txt', 'daze_library(sums)\n'),
                              ('src/base/c/c.h', ''), ('src/base/core/core.h', '')]:
                with open(os.path.join(tree, rel), 'w', encoding='utf-8') as f:
                    f.write(text)
            self.assertEqual(run(tree), (0, '', ''))

    def test_figures_count_what_crosses_domains(self):
        rc, out, err = run(FIXTURE, '--figures')
        self.assertEqual((rc, err), (0, ''))
        self.assertEqual(out.splitlines(), [
            'includes between domains: 14',
            "  into another domain's sub-packages: 4",
            "  into another domain's adapter headers: 10 (from store packages: 2)",
            '  against the order: 4',
            '  past a face: 3',
            '  from a store package into adapters: 1',
            'CMake dependencies: 11, between domains: 8',
            '  against the order: 2',
            '  past a face: 1',
            '  from a store package on adapters: 1',
            'package cycles: 0',
            'face size (headers shown) by domain:',
            '  people: 3',
            '  hours: 1',
            '  files: 0',
            '  notes: 0',
        ])


if __name__ == '__main__':
    unittest.main()
