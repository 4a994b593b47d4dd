#!/usr/bin/env python3
"""What the test suite costs: processor and wall seconds a test, a test program and a label,
and the wall time of the suite on a given number of cores; and the suite run several times in
a row, to find the tests that fail only beside others.

Run the suite N times in a row on C cores (pinned to the cores given, when given), each run
with its costs recorded (tests/support/test_main.cpp writes a line a test), then the report:

    tools/suite_costs.py run --build build --runs 10 --cores 8
    tools/suite_costs.py run --build build --runs 10 --cores 2 --pin 0,1

Or read cost files of runs made by hand:

    cd build && QV_TEST_COSTS=$PWD/costs.tsv ctest -j8
    ../tools/suite_costs.py report costs.tsv --cores 8 --cores 2

The wall time on N cores is ctest's own schedule played with each test's measured wall time and
its PROCESSORS: the costliest first, no more processors at once than N. Several cost files
(runs) give each test's median. Wall times measured on a loaded machine say little; processor
seconds hold.
"""
import argparse
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import time


def read_costs(paths):
    runs = collections.defaultdict(list)
    for path in paths:
        with open(path) as f:
            for line in f:
                fields = line.rstrip('\n').split('\t')
                if len(fields) != 5:
                    continue
                name, wall, own, children, code = fields
                runs[name].append((float(wall), float(own) + float(children), int(code)))
    return {name: (statistics.median(r[0] for r in rs), statistics.median(r[1] for r in rs),
                   max(r[2] for r in rs), len(rs))
            for name, rs in runs.items()}


def read_tests(build):
    """ctest's list: each test's program, PROCESSORS and labels."""
    text = subprocess.run(['ctest', '--show-only=json-v1'], cwd=build, capture_output=True, text=True,
                          check=True).stdout
    tests = {}
    for test in json.loads(text)['tests']:
        properties = {p['name']: p['value'] for p in test.get('properties', [])}
        command = test.get('command') or ['?']
        tests[test['name']] = {
            'program': command[0].rsplit('/', 1)[-1],
            'processors': int(properties.get('PROCESSORS', 1)),
            'labels': properties.get('LABELS', []),
        }
    return tests


def schedule(items, cores):
    """ctest -j: the costliest first; a test starts when its processors are free."""
    pending = sorted(items, key=lambda item: -item[0])
    running = []  # (end, processors)
    now = 0.0
    free = cores
    while pending:
        started = False
        for i, (wall, processors) in enumerate(pending):
            need = min(processors, cores)
            if need <= free:
                running.append((now + wall, need))
                free -= need
                del pending[i]
                started = True
                break
        if not started:
            running.sort()
            end, need = running.pop(0)
            now = max(now, end)
            free += need
    return max([now] + [end for end, _ in running])


def report(costs_paths, build, cores_list, top):
    costs = read_costs(costs_paths)
    tests = read_tests(build)
    missing = sorted(set(tests) - set(costs))
    failed = sorted(name for name, c in costs.items() if c[2] != 0)

    wall_total = sum(c[0] for c in costs.values())
    cpu_total = sum(c[1] for c in costs.values())
    print(f'{len(costs)} tests measured ({len(missing)} of ctest\'s {len(tests)} without a cost line: '
          f'not run, or no test program of ours), {len(failed)} failed in some run')
    print(f'wall {wall_total:.0f} s one after another, processor {cpu_total:.0f} s (medians of the runs)')

    def group(key):
        sums = collections.defaultdict(lambda: [0, 0.0, 0.0])
        for name, (wall, cpu, _, _) in costs.items():
            k = key(name)
            sums[k][0] += 1
            sums[k][1] += wall
            sums[k][2] += cpu
        return sums

    for title, key in (('label', lambda n: ','.join(tests.get(n, {}).get('labels', [])) or '-'),
                       ('program', lambda n: tests.get(n, {}).get('program', '?'))):
        print(f'\nby {title}: tests, wall s, processor s')
        for k, (count, wall, cpu) in sorted(group(key).items(), key=lambda kv: -kv[1][2])[:top]:
            print(f'  {k:40} {count:5} {wall:9.1f} {cpu:9.1f}')

    print(f'\nthe {top} longest: wall s, processor s, PROCESSORS')
    for name, (wall, cpu, code, _) in sorted(costs.items(), key=lambda kv: -kv[1][0])[:top]:
        processors = tests.get(name, {}).get('processors', 1)
        print(f'  {wall:7.1f} {cpu:7.1f} {processors:3}  {name}{"  FAILED" if code else ""}')

    items = [(wall, tests.get(name, {}).get('processors', 1)) for name, (wall, _, _, _) in costs.items()]
    for cores in cores_list or []:
        print(f'\non {cores} cores: ctest\'s schedule {schedule(items, cores):.0f} s, '
              f'processor time alone {cpu_total / cores:.0f} s')
    if failed:
        print('\nfailed in some run: ' + ' '.join(failed))


def run(build, runs, cores, pin, ctest_arguments):
    """The suite `runs` times in a row; each run's wall time and failures, then the report."""
    build = os.path.abspath(build)
    # ctest's list, read before any run: reading it while a run goes on would replace that
    # run's log.
    read_tests(build)
    paths = []
    for i in range(1, runs + 1):
        path = os.path.join(build, f'costs-{cores}-{i}.tsv')
        if os.path.exists(path):
            os.remove(path)
        command = ['ctest', '-j', str(cores), '--output-on-failure'] + ctest_arguments
        if pin:
            command = ['taskset', '-c', pin] + command
        start = time.monotonic()
        result = subprocess.run(command, cwd=build, env=dict(os.environ, QV_TEST_COSTS=path),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wall = time.monotonic() - start
        with open(os.path.join(build, f'ctest-{cores}-{i}.log'), 'w') as log:
            log.write(result.stdout)
        failed = re.findall(r'^\s*\d+ - (\S+) \((?:Failed|Timeout|SEGFAULT|Exception|Not Run)[^)]*\)', result.stdout, re.M)
        print(f'run {i}: {wall:.0f} s, ctest exit {result.returncode}, failed: {" ".join(failed) or "none"}',
              flush=True)
        paths.append(path)
    print()
    report(paths, build, [cores], 25)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest='mode', required=True)
    r = sub.add_parser('report', help='read cost files')
    r.add_argument('costs', nargs='+', help='cost files written by the test programs (QV_TEST_COSTS)')
    r.add_argument('--build', default='.', help='the build folder, for ctest\'s list of tests')
    r.add_argument('--cores', type=int, action='append', help='cores to play the schedule on')
    r.add_argument('--top', type=int, default=25, help='how many of the longest tests to name')
    u = sub.add_parser('run', help='run the suite several times in a row and report')
    u.add_argument('--build', default='build', help='the build folder')
    u.add_argument('--runs', type=int, default=1)
    u.add_argument('--cores', type=int, default=os.cpu_count(), help='ctest -j')
    u.add_argument('--pin', default='', help='taskset cores, such as 0,1')
    u.add_argument('ctest_arguments', nargs='*', help='more for ctest (after --)')
    args = parser.parse_args()
    if args.mode == 'report':
        report(args.costs, args.build, args.cores, args.top)
    else:
        run(args.build, args.runs, args.cores, args.pin, args.ctest_arguments)


if __name__ == '__main__':
    sys.exit(main())
