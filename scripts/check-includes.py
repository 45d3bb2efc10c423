#!/usr/bin/env python3
"""Checks the layering of app/ by its #include lines.

A header and its source count as one unit. Fails when an include loop runs
through navigation/, pages/ or views/, or when the database layer includes
anything from managers/. Prints every loop it finds, with its edges.

Usage: scripts/check-includes.py [APP_DIR]   (default: the app/ beside this script)
"""
import os
import re
import sys

FORBIDDEN_IN_LOOPS = ('navigation/', 'pages/', 'views/')
LOWER, UPPER = 'database/', 'managers/'
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_units(root):
    units = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(('.h', '.cpp')):
                path = os.path.join(folder, name)
                unit = os.path.relpath(path, root).rsplit('.', 1)[0]
                units.setdefault(unit, []).append(path)
    edges = {unit: set() for unit in units}
    for unit, paths in units.items():
        for path in paths:
            with open(path, encoding='utf-8', errors='replace') as source:
                for line in source:
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1).rsplit('.', 1)[0]
                    beside = os.path.normpath(os.path.join(os.path.dirname(unit), target))
                    for candidate in (target, beside):
                        if candidate in units and candidate != unit:
                            edges[unit].add(candidate)
                            break
    return edges


def loops(edges):
    """Strongly connected components of more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', 'app')
    edges = read_units(root)
    problems = []
    for component in loops(edges):
        members = set(component)
        print(f'include loop of {len(component)} units:')
        for unit in component:
            print(f'  {unit} -> {", ".join(sorted(edges[unit] & members))}')
        through = [u for u in component if u.startswith(FORBIDDEN_IN_LOOPS)]
        if through:
            problems.append('an include loop runs through ' + ', '.join(through))
    for unit in sorted(edges):
        if unit.startswith(LOWER):
            for target in sorted(edges[unit]):
                if target.startswith(UPPER):
                    problems.append(f'{unit} includes {target}')
    for problem in problems:
        print('FAIL:', problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
