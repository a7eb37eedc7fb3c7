#!/usr/bin/env python3
"""Runs every benchmark that has a target and checks its figures.

Usage: check_targets.py <folder of bench_* programs> [--only NAME]

Each figure is printed beside its target and, for a ratio, the reference it
was measured against in the same run. A figure that misses its target, or
that was not measured (a program, benchmark or counter missing, or a
benchmark that stopped with an error), fails the run: the exit status is 1
and the figures that failed are named at the end.
"""
import json
import os
import subprocess
import sys
import tempfile

MIB = 1024.0


class Figure:
    """One checked figure: `counter` of the benchmark `bench` (its run name),
    compared with `op` against `target`. `scale` turns the counter into the
    printed unit; `reference` names the counter (and its unit) a ratio was
    measured against, printed beside it."""

    def __init__(self, label, bench, counter, op, target, unit='', scale=1.0, reference=None):
        self.label = label
        self.bench = bench
        self.counters = counter if isinstance(counter, (list, tuple)) else [counter]
        self.op = op
        self.target = target
        self.unit = unit
        self.scale = scale
        self.reference = reference


class Derived:
    """A figure computed from two benchmarks of the same run: a / b."""

    def __init__(self, label, a, b, counter, op, target):
        self.label = label
        self.a, self.b, self.counter = a, b, counter
        self.op, self.target = op, target
        self.unit = 'x'


# The programs with targets, what each is run with, and its figures. Names
# that other work adds are kept in one place each, so they are easy to match.
HEADLESS_CPU_RATIO = ['cpu_ratio', 'cpu_ratio_median', 'cpu_per_call_ratio']

RUNS = [
    ('bench_window_app', [], [
        Figure('window shown, CPU', 'BM_WindowIdle', 'cpu_pct_shown', '<', 2.0, '%'),
        Figure('window hidden, CPU', 'BM_WindowIdle', 'cpu_pct_hidden', '<', 0.5, '%'),
        Figure('window drawn, tree PSS', 'BM_WindowIdle', 'pss_drawn_KiB', '<=', 225, 'MiB', 1 / MIB),
        Figure('window shown idle, tree PSS', 'BM_WindowIdle', 'pss_shown_idle_KiB', '<=', 225, 'MiB', 1 / MIB),
        Figure('window hidden (view dropped), tree PSS', 'BM_WindowIdle', 'pss_hidden_idle_KiB', '<=', 80, 'MiB',
               1 / MIB),
        Figure('window shown again, first frame', 'BM_WindowIdle', 'first_frame_after_show_ms', '<=', 1500, 'ms'),
        Figure('window over 10 close/show cycles, tree PSS growth from cycle 2 to 10', 'BM_WindowCycles',
               'pss_growth_2_to_10_KiB', '<=', 4, 'MiB', 1 / MIB,
               reference=('private_growth_2_to_10_KiB', 'KiB', 'private memory growth')),
        Figure('window over 10 close/show cycles, first frame (p90)', 'BM_WindowCycles', 'first_frame_p90_ms', '<=',
               1500, 'ms', reference=('first_frame_median_ms', 'ms', 'median')),
    ]),
    ('bench_headless_app', [], [
        Figure('headless RSS after start', 'BM_IdleFootprint', 'rss_after_start_KiB', '<', 25, 'MiB', 1 / MIB),
        Figure('headless RSS after idle', 'BM_IdleFootprint', 'rss_after_idle_KiB', '<', 25, 'MiB', 1 / MIB),
        Figure('headless idle CPU', 'BM_IdleFootprint', 'cpu_pct', '<', 0.5, '%'),
        Figure('bridge get_settings round trip (median)', 'BM_GetSettingsRoundTrip', 'ratio_median', '<=', 2.0, 'x',
               reference=('loopback_us_median', 'µs', 'minimal loopback server')),
        Figure('bridge CPU per call', 'BM_GetSettingsRoundTrip', HEADLESS_CPU_RATIO, '<=', 2.0, 'x',
               reference=('loopback_cpu_us_per_call', 'µs', 'minimal loopback server')),
    ]),
    ('bench_speech_synthesis', ['--benchmark_filter=OverEspeak'], [
        Figure('pelk-speech, named voice', 'BM_PelkSpeechOverEspeak/0', 'ratio_median', '<=', 1.5, 'x',
               reference=('espeak_ng_ms_median', 'ms', 'espeak-ng -w')),
        Figure('pelk-speech, "auto" voice', 'BM_PelkSpeechOverEspeak/1', 'ratio_median', '<=', 1.5, 'x',
               reference=('espeak_ng_ms_median', 'ms', 'espeak-ng -w')),
    ]),
    ('bench_lan_server', [], [
        Figure('LAN voice turn overhead (median)', 'BM_TurnOverhead/resets:0', 'median_ms', '<=', 5.0, 'ms'),
        Figure('LAN voice turn overhead beside 1,000 connect-then-resets, over quiet', 'BM_TurnOverhead/resets:1',
               'over_quiet_ms', '<=', 5.0, 'ms', reference=('quiet_median_ms', 'ms', 'quiet run')),
        Figure('LAN server, memory per idle session', 'BM_IdleSessions', 'kib_per_session', '<=', 64, 'KiB'),
        Figure('LAN server, reply streaming', 'BM_StreamReply', 'x_real_time', '>=', 100, 'x real time'),
        Derived('LAN status, silent probes, 8 clients over 1',
                'BM_StatusRequests/closed_ports:0/clients:8', 'BM_StatusRequests/closed_ports:0/clients:1',
                'requests_per_s', '>=', 6.0),
        Derived('LAN status, closed ports, 8 clients over 1',
                'BM_StatusRequests/closed_ports:1/clients:8', 'BM_StatusRequests/closed_ports:1/clients:1',
                'requests_per_s', '>=', 1.0),
    ]),
    ('bench_lan_clock_turn', [], [
        Figure('LAN voice turn from the clock, aged answer over fresh', 'BM_ClockTurn/typed:0/aged:1',
               'over_fresh_ms', '<=', 1.0, 'ms', reference=('fresh_median_ms', 'ms', 'fresh answer')),
        Figure('LAN typed turn from the clock, aged answer over fresh', 'BM_ClockTurn/typed:1/aged:1',
               'over_fresh_ms', '<=', 1.0, 'ms', reference=('fresh_median_ms', 'ms', 'fresh answer')),
    ]),
    ('bench_lan_server_dropped_sessions', [], [
        Figure('LAN server, resident growth after sessions dropped mid-reply', 'BM_DroppedSessions', 'rss_growth_KiB',
               '<=', 32, 'MiB', 1 / MIB),
    ]),
    ('bench_local_talk_turn', [], [
        Figure('local talk, resident peak over the recording', 'BM_LocalTalkUsbTurn12s', 'rss_peak_over_recording',
               '<=', 4.0, 'x'),
    ]),
    ('bench_notes_routes', [], [
        Figure('notes list', 'BM_NotesRoute/list', 'ms_per_request', '<=', 50, 'ms'),
        Figure('notes search', 'BM_NotesRoute/search', 'ms_per_request', '<=', 200, 'ms'),
    ]),
    ('bench_hook_events', [], [
        Figure('50 hook event files', 'BM_ReadFiftyHookEvents', 'real_time', '<', 10, 'ms'),
        Figure('task picture PNG, peak growth', 'BM_TaskPicture/jpeg:0', 'peak_growth_mib', '<', 80, 'MiB'),
        Figure('task picture JPEG, peak growth', 'BM_TaskPicture/jpeg:1', 'peak_growth_mib', '<', 80, 'MiB'),
    ]),
    ('bench_minutes_pipeline', [], [
        Figure('minutes, 10 min recording', 'BM_MinutesPipeline/10', 'x_real_time', '>=', 100, 'x real time'),
        Figure('minutes, 60 min recording', 'BM_MinutesPipeline/60', 'x_real_time', '>=', 100, 'x real time'),
        Figure('minutes, 60 min peak growth', 'BM_MinutesPipeline/60', 'peak_rss_growth_kib', '<=', 32, 'MiB',
               1 / MIB),
        Figure('minutes, 60 min growth over 10 min', 'BM_MinutesPipeline/60', 'growth_vs_10min', '<=', 1.25, 'x'),
    ]),
    ('bench_recording_download', [], [
        Figure('download, 30 min peak growth', 'BM_RecordingDownload/30', 'peak_rss_growth_kib', '<=', 16, 'MiB',
               1 / MIB),
        Derived('download, 30 min growth over 5 min', 'BM_RecordingDownload/30', 'BM_RecordingDownload/5',
                'peak_rss_growth_kib', '<=', 1.25),
    ]),
]

OPS = {'<': lambda a, b: a < b, '<=': lambda a, b: a <= b, '>=': lambda a, b: a >= b, '>': lambda a, b: a > b}


def run_program(folder, program, args):
    """The benchmarks of one program by run name; None when it did not run."""
    path = os.path.join(folder, program)
    if not os.access(path, os.X_OK):
        print(f'--- {program}: not built', flush=True)
        return None
    with tempfile.NamedTemporaryFile(suffix='.json', delete=False) as out:
        out_path = out.name
    try:
        print(f'--- {program} {" ".join(args)}'.rstrip(), flush=True)
        # The console keeps its table; the JSON goes to a file.
        done = subprocess.run([path, *args, f'--benchmark_out={out_path}', '--benchmark_out_format=json'])
        try:
            with open(out_path, encoding='utf-8') as f:
                data = json.load(f)
        except (OSError, ValueError):
            print(f'--- {program}: no results (exit status {done.returncode})', flush=True)
            return None
    finally:
        os.unlink(out_path)
    results = {}
    for b in data.get('benchmarks', []):
        if b.get('run_type') == 'aggregate':
            continue
        name = b.get('run_name') or b.get('name', '')
        results.setdefault(name, b)
    return results


def find(results, bench):
    if results is None:
        return None
    if bench is None:
        return next(iter(results.values()), None)
    if bench in results:
        return results[bench]
    # A benchmark shown with a fixed iteration count or real time keeps its
    # base name first.
    for name, b in results.items():
        if name.split('/iterations:')[0].split('/real_time')[0] == bench:
            return b
    return None


def value_of(b, counters):
    for c in counters:
        if c in b and isinstance(b[c], (int, float)):
            return c, float(b[c])
    return None, None


def fmt(v):
    return f'{v:.4g}' if abs(v) < 1000 else f'{v:.0f}'


def main():
    argv = sys.argv[1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    folder = argv[0]
    only = argv[argv.index('--only') + 1] if '--only' in argv else None
    rows, missed = [], []
    for program, args, figures in RUNS:
        if only and only != program:
            continue
        results = run_program(folder, program, args)
        for fig in figures:
            def fail(why, fig=fig):
                rows.append(('FAIL', program, fig.label, why, f'{fig.op} {fig.target:g} {fig.unit}'.rstrip(), ''))
                missed.append(f'{program}: {fig.label} ({why})')

            if isinstance(fig, Derived):
                a, b = find(results, fig.a), find(results, fig.b)
                if a is None or b is None or a.get('error_occurred') or b.get('error_occurred'):
                    fail('not measured')
                    continue
                _, va = value_of(a, [fig.counter])
                _, vb = value_of(b, [fig.counter])
                if va is None or vb is None or vb == 0:
                    fail('not measured')
                    continue
                v = va / vb
                ok = OPS[fig.op](v, fig.target)
                ref = f'{fig.counter} {fmt(va)} against {fmt(vb)} (same run)'
                rows.append(('ok' if ok else 'FAIL', program, fig.label, f'{fmt(v)} x', f'{fig.op} {fig.target:g} x', ref))
                if not ok:
                    missed.append(f'{program}: {fig.label} = {fmt(v)} x, target {fig.op} {fig.target:g} x')
                continue

            b = find(results, fig.bench)
            if b is None:
                fail('not measured')
                continue
            if b.get('error_occurred'):
                fail('not measured: ' + str(b.get('error_message', 'error')))
                continue
            name, v = value_of(b, fig.counters)
            if v is None:
                fail('not measured')
                continue
            v *= fig.scale
            ok = OPS[fig.op](v, fig.target)
            ref = ''
            if fig.reference:
                _, rv = value_of(b, [fig.reference[0]])
                ref = (f'{fig.reference[2]} {fmt(rv)} {fig.reference[1]} (same run)' if rv is not None
                       else f'{fig.reference[2]}: not printed')
            shown = f'{fmt(v)} {fig.unit}'.rstrip()
            rows.append(('ok' if ok else 'FAIL', program, fig.label, shown, f'{fig.op} {fig.target:g} {fig.unit}'.rstrip(), ref))
            if not ok:
                missed.append(f'{program}: {fig.label} = {shown}, target {fig.op} {fig.target:g} {fig.unit}'.rstrip())

    print()
    widths = [max(len(r[i]) for r in rows) if rows else 0 for i in range(5)]
    for r in rows:
        print(('  '.join(r[i].ljust(widths[i]) for i in range(5)) + '  ' + r[5]).rstrip())
    if missed:
        print(f'\n{len(missed)} target(s) missed:')
        for m in missed:
            print('  ' + m)
        return 1
    print('\nevery target met')
    return 0


if __name__ == '__main__':
    sys.exit(main())
