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
            'src/base/core/text.h:3: includes "net/http/request.h": area base may not use net, above it',
            'src/domains/hours/hourstore/hourstore.h:3: includes "domains/files/files.h": '
            'domain hours may not use files, above it',
            'src/domains/notes/notes.h:2: includes "domains/files/files.h": domain notes may not use files, beside it',
            'src/domains/stray/stray.cc: domain stray is not in the domain order',
            f'4 layering error(s); the order is {order}',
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
                'domains/hours/hours.cc domains/notes/notes.h',
                'domains/hours/hourstore/hourstore.h domains/files/files.h',
                'domains/notes/notes.h domains/files/files.h',
            ])
            self.assertIn('domains/people/people.cc domains/hours/hours.h   people answer with the hours of a person',
                          lines)
            self.assertEqual(run(tree), (0, '', ''))

    def test_broken_order_is_refused(self):
        cases = [
            ('base\n[areas]\nbase\n', 'text before the first section'),
            ('[areas]\nbase\n[layers]\n', 'unknown section [layers]'),
            ('[areas]\nbase\n[domains]\npeople\nhours people\n', 'domain people listed twice'),
            ('[areas]\nbase\n[exceptions]\nbase/a.h net/b.h\n', 'an exception is "file include reason"'),
        ]
        for text, message in cases:
            with self.subTest(message), tempfile.TemporaryDirectory() as tree:
                os.mkdir(os.path.join(tree, 'src'))
                with open(os.path.join(tree, 'order.txt'), 'w', encoding='utf-8') as f:
                    f.write(text)
                rc, out, err = run(tree)
                self.assertEqual((rc, out), (2, ''))
                self.assertIn(message, err)


if __name__ == '__main__':
    unittest.main()
