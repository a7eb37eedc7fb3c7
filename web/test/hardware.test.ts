import assert from 'node:assert/strict';
import { test } from 'node:test';
import { encodeMusicClip, type DecodedAudio } from '../src/codec/audio_file';
import { base64ToBytes } from '../src/codec/base64';
import { defaultDeviceConfig } from '../src/frame/defaults';
import {
  CONFIG_MAX_BYTES,
  ConfigEditor,
  autoTzOffset,
  clampBrightness,
  clampTzOffset,
  typedTzOffset,
  configJsonSize,
  configJsonText,
  deriveOnDoneFlags,
  formatTzOffset,
  groupThousands,
  saveOutcome,
  section,
  utf8Length,
  type Config,
} from '../src/pages/hardware/editor';
import {
  THREAD_LIST_MS,
  initialKnobSim,
  pressBack,
  pressKnob,
  pressMenu,
  screenTitle,
  simSessions,
  threadListShown,
  turnKnob,
  type KnobSettings,
  type KnobSimState,
} from '../src/pages/hardware/knob_sim';
import { SAMPLE_CLIPS, applyMusicClip, musicClipBytes, removeMusicClip } from '../src/pages/persona/music_clip';
import { sampleClips } from '../scripts/sample_clips';

function config(): Config {
  return defaultDeviceConfig('en', 0);
}

function withChanges(change: (c: Config) => void): Config {
  const c = config();
  change(c);
  return c;
}

test('a clean copy follows every new configuration', () => {
  const editor = new ConfigEditor('hardware', config());
  const incoming = withChanges((c) => (section(c, 'system').brightness_pct = 40));
  editor.receive(incoming);
  assert.equal(editor.dirty, false);
  assert.deepEqual(editor.copy, incoming);
  // The copy is the editor's own: changing the frame's object does not reach it.
  section(incoming, 'system').brightness_pct = 41;
  assert.equal(section(editor.copy, 'system').brightness_pct, 40);
});

test('an edited brightness survives a new configuration from the clock, which brings its audio', () => {
  const editor = new ConfigEditor('hardware', config());
  editor.edit((c) => (section(c, 'system').brightness_pct = 30));
  editor.edit((c) => (section(c, 'controls').knob_mode = 'volume'));
  assert.equal(editor.dirty, true);
  assert.equal(editor.edits, 2);
  const fromClock = withChanges((c) => {
    section(c, 'system').brightness_pct = 90;
    section(c, 'system').ui_lang = 'ja';
    section(c, 'audio').volume_pct = 20;
    section(c, 'persona').avatar_id = 'duck';
    section(c, 'device').fw_version = '2.5.0';
  });
  editor.receive(fromClock);
  const copy = editor.copy;
  assert.equal(section(copy, 'system').brightness_pct, 30);
  // The whole edited section is kept, not only the edited member.
  assert.equal(section(copy, 'system').ui_lang, 'en');
  assert.equal(section(copy, 'controls').knob_mode, 'volume');
  assert.equal(section(copy, 'audio').volume_pct, 20);
  assert.equal(section(copy, 'persona').avatar_id, 'duck');
  assert.equal(section(copy, 'device').fw_version, '2.5.0');
  assert.equal(editor.dirty, true);
});

test('the audio scope keeps the audio section and the music clip, and takes the rest', () => {
  const editor = new ConfigEditor('audio', withChanges((c) => (c.imported_chime = 'AAAA')));
  editor.edit((c) => (section(c, 'audio').poetic_custom_text = 'mine'));
  const incoming = withChanges((c) => {
    section(c, 'system').brightness_pct = 50;
    section(c, 'audio').poetic_custom_text = 'theirs';
  });
  editor.receive(incoming);
  assert.equal(section(editor.copy, 'audio').poetic_custom_text, 'mine');
  assert.equal(editor.copy.imported_chime, 'AAAA');
  assert.equal(section(editor.copy, 'system').brightness_pct, 50);
  // A clip removed in the copy stays removed when the clock still has one.
  editor.edit((c) => removeMusicClip(c));
  editor.receive(withChanges((c) => (c.imported_chime = 'BBBB')));
  assert.equal('imported_chime' in editor.copy, false);
});

test("the audio scope's level follows the clock's, except while a change of it is on its way", () => {
  const clock = (volume: number, muted: boolean) =>
    withChanges((c) => {
      section(c, 'audio').volume_pct = volume;
      section(c, 'audio').muted = muted;
    });
  // [sending while the configuration comes, the copy's level afterwards]
  const cases: [boolean, [number, boolean]][] = [
    // Answered (taken, refused or changed elsewhere): the clock's level, so a save sends that.
    [false, [60, false]],
    // Still on its way: the level the user set stays until it is answered.
    [true, [0, true]],
  ];
  for (const [sending, level] of cases) {
    const editor = new ConfigEditor('audio', clock(60, false));
    editor.edit((c) => {
      section(c, 'audio').volume_pct = 0;
      section(c, 'audio').muted = true;
      section(c, 'audio').poetic_custom_text = 'mine';
    });
    editor.levelSending = sending;
    editor.receive(clock(60, false));
    const a = section(editor.copy, 'audio');
    assert.deepEqual([a.volume_pct, a.muted], level, `sending ${sending}`);
    // The other edits stay, and the copy stays unsaved.
    assert.equal(a.poetic_custom_text, 'mine');
    assert.equal(editor.dirty, true);
    assert.deepEqual(section(editor.configToSave(clock(60, false)), 'audio').muted, level[1]);
  }
  // A refused level is put back at once, without counting as an edit.
  const editor = new ConfigEditor('audio', clock(60, false));
  editor.edit((c) => (section(c, 'audio').muted = true));
  const edits = editor.edits;
  editor.takeLevel(clock(35, false));
  assert.deepEqual([section(editor.copy, 'audio').volume_pct, section(editor.copy, 'audio').muted], [35, false]);
  assert.equal(editor.edits, edits);
  // The hardware scope has no level of its own.
  const hw = new ConfigEditor('hardware', clock(60, false));
  hw.takeLevel(clock(10, true));
  assert.deepEqual([section(hw.copy, 'audio').volume_pct, section(hw.copy, 'audio').muted], [60, false]);
});

test('a level moved is no unsaved edit: the mark follows the other edits, a refused level put back leaves it clean', () => {
  const clock = (volume: number, muted: boolean) =>
    withChanges((c) => {
      section(c, 'audio').volume_pct = volume;
      section(c, 'audio').muted = muted;
    });
  // [other edit first, the clock's answer, dirty afterwards, the copy's level afterwards]
  const cases: [boolean, 'refused' | 'taken', boolean, [number, boolean]][] = [
    [false, 'refused', false, [60, false]],
    [false, 'taken', false, [20, true]],
    [true, 'refused', true, [60, false]],
    [true, 'taken', true, [20, true]],
  ];
  for (const [otherEdit, answer, dirty, level] of cases) {
    const name = `${otherEdit ? 'with' : 'without'} another edit, ${answer}`;
    const editor = new ConfigEditor('audio', clock(60, false));
    if (otherEdit) editor.edit((c) => (section(c, 'audio').poetic_custom_text = 'mine'));
    const edits = editor.edits;
    editor.setLevel('volume_pct', 20);
    editor.setLevel('muted', true);
    editor.levelSending = true;
    assert.equal(editor.dirty, otherEdit, name);
    assert.equal(editor.edits, edits, name);
    // Something else comes meanwhile (the backend's own record of the change, another page): the level on its way stays.
    editor.receive(withChanges((c) => (section(c, 'system').brightness_pct = 44)));
    assert.deepEqual([section(editor.copy, 'audio').volume_pct, section(editor.copy, 'audio').muted], [20, true], name);
    editor.levelSending = false;
    if (answer === 'refused') editor.takeLevel(clock(60, false));
    else editor.receive(clock(20, true));
    assert.equal(editor.dirty, dirty, name);
    assert.deepEqual([section(editor.copy, 'audio').volume_pct, section(editor.copy, 'audio').muted], level, name);
    assert.equal(section(editor.copy, 'audio').poetic_custom_text ?? '', otherEdit ? 'mine' : '', name);
  }
  // The hardware scope has no level of its own.
  const hw = new ConfigEditor('hardware', clock(60, false));
  hw.setLevel('muted', true);
  assert.equal(section(hw.copy, 'audio').muted, false);
});

test('a save sends the frame configuration with only the scope members from the copy', () => {
  const frame = withChanges((c) => {
    section(c, 'audio').volume_pct = 33;
    section(c, 'persona').custom_name = 'Pip';
    c.imported_chime = 'CCCC';
  });
  const hw = new ConfigEditor('hardware', config());
  hw.edit((c) => {
    section(c, 'system').tz_offset_min = 480;
    section(c, 'audio').volume_pct = 100; // the knob simulator's volume never leaves the page
  });
  const sent = hw.configToSave(frame);
  assert.equal(section(sent, 'system').tz_offset_min, 480);
  assert.equal(section(sent, 'audio').volume_pct, 33);
  assert.equal(section(sent, 'persona').custom_name, 'Pip');
  assert.equal(sent.imported_chime, 'CCCC');

  const audio = new ConfigEditor('audio', config());
  audio.edit((c) => applyMusicClip(c, 'DDDD'));
  const sentAudio = audio.configToSave(withChanges((c) => (section(c, 'system').brightness_pct = 12)));
  assert.equal(sentAudio.imported_chime, 'DDDD');
  assert.equal(section(sentAudio, 'audio').signature_sound, 'custom');
  assert.equal(section(sentAudio, 'system').brightness_pct, 12);
});

test('a save answer replaces the copy unless the user edited meanwhile', () => {
  const editor = new ConfigEditor('hardware', config());
  editor.edit((c) => (section(c, 'system').brightness_pct = 60));
  const start = editor.edits;
  const answer = withChanges((c) => {
    section(c, 'system').brightness_pct = 60;
    c.sync_via = 'cache';
  });
  editor.saved(answer, start);
  assert.equal(editor.dirty, false);
  assert.equal(editor.copy.sync_via, 'cache');

  editor.edit((c) => (section(c, 'system').brightness_pct = 70));
  const second = editor.edits;
  editor.edit((c) => (section(c, 'system').brightness_pct = 75));
  editor.saved(withChanges((c) => (section(c, 'system').brightness_pct = 70)), second);
  assert.equal(editor.dirty, true);
  assert.equal(section(editor.copy, 'system').brightness_pct, 75);

  // Sync from the clock clears the flag: the next configuration replaces the copy whole.
  editor.discard();
  editor.receive(withChanges((c) => (section(c, 'system').brightness_pct = 20)));
  assert.equal(section(editor.copy, 'system').brightness_pct, 20);
});

test('the save toast: on the clock with its route, else saved locally', () => {
  assert.deepEqual(saveOutcome({ synced_from_device: true, sync_via: 'usb' }), { kind: 'synced', via: 'usb' });
  assert.deepEqual(saveOutcome({ synced_from_device: true, sync_via: '' }), { kind: 'synced', via: 'ok' });
  assert.deepEqual(saveOutcome({ synced_from_device: true }), { kind: 'synced', via: 'ok' });
  assert.deepEqual(saveOutcome({ synced_from_device: false, sync_via: 'cache' }), { kind: 'local' });
  assert.deepEqual(saveOutcome(null), { kind: 'local' });
});

test('the on-done flags follow the done scene', () => {
  const cases: [Config, boolean, boolean][] = [
    [{ on_done_mode: 'off', signature_sound: 'crystal_chord', chime_before_voice: true }, false, false],
    [{ on_done_mode: 'phrase', sound_mode: 'mechanical', signature_sound: 'crystal_chord' }, true, false],
    [{ on_done_mode: 'chime', signature_sound: 'none' }, false, false],
    [{ on_done_mode: 'chime', signature_sound: 'custom' }, true, false],
    [{ on_done_mode: 'phrase', signature_sound: 'custom', chime_before_voice: true }, true, true],
    [{ on_done_mode: 'phrase', signature_sound: 'custom', chime_before_voice: false }, false, true],
    [{ on_done_mode: 'phrase', signature_sound: 'none', chime_before_voice: true }, false, true],
    [{ on_done_mode: 'content', signature_sound: 'custom', chime_before_voice: true }, true, false],
  ];
  for (const [audio, signature, voice] of cases) {
    deriveOnDoneFlags(audio);
    assert.deepEqual([audio.play_signature_on_done, audio.play_poetic_voice_on_done], [signature, voice], JSON.stringify(audio));
  }
  // The audio scope applies them on every edit; the hardware scope leaves audio alone.
  const editor = new ConfigEditor('audio', config());
  editor.edit((c) => (section(c, 'audio').on_done_mode = 'off'));
  assert.equal(section(editor.copy, 'audio').play_signature_on_done, false);
});

test('time zone offsets: −720..840 on the 15-minute grid', () => {
  const cases: [unknown, number | null][] = [
    [-720, -720],
    [840, 840],
    [-735, -720],
    [855, 840],
    [7, 0],
    [8, 15],
    [-7, 0],
    [330, 330],
    ['480', 480],
    ['', null],
    ['abc', null],
    [Number.NaN, null],
    [null, null],
  ];
  for (const [input, expected] of cases) assert.equal(clampTzOffset(input), expected, String(input));
  assert.ok(Object.is(clampTzOffset(-5), 0), 'no negative zero');
  // Whether the page must say that what was typed was changed: both sides of each limit and of the grid.
  const typed: [string, number | null, boolean][] = [
    ['840', 840, false],
    ['841', 840, true],
    ['-720', -720, false],
    ['-721', -720, true],
    ['480', 480, false],
    ['485', 480, true],
    [' 330 ', 330, false],
    ['', null, false],
    ['x', null, false],
  ];
  for (const [input, value, changed] of typed) assert.deepEqual(typedTzOffset(input), { value, changed }, input);
  const labels: [number, string][] = [
    [480, 'UTC+08:00'],
    [-210, 'UTC-03:30'],
    [0, 'UTC+00:00'],
    [840, 'UTC+14:00'],
    [-720, 'UTC-12:00'],
    [345, 'UTC+05:45'],
  ];
  for (const [minutes, text] of labels) assert.equal(formatTzOffset(minutes), text);
});

test('Auto TZ takes the negated offset of the computer', () => {
  assert.equal(autoTzOffset({ getTimezoneOffset: () => -480 }), 480);
  assert.equal(autoTzOffset({ getTimezoneOffset: () => 300 }), -300);
  assert.equal(autoTzOffset({ getTimezoneOffset: () => 0 }), 0);
  assert.equal(autoTzOffset({ getTimezoneOffset: () => -345 }), 345);
});

test('brightness stays within 5..100', () => {
  const cases: [unknown, number][] = [
    [4, 5],
    [5, 5],
    [100, 100],
    [101, 100],
    [55.4, 55],
    ['abc', 85],
  ];
  for (const [input, expected] of cases) assert.equal(clampBrightness(input), expected, String(input));
});

test('the JSON view: schema and the five sections in order, two-space indent', () => {
  const c: Config = {
    imported_chime: 'AAAA',
    audio: { muted: false },
    schema: 'vantrel.device.config.v1',
    system: { ui_lang: '简体中文' },
    device: { sku: 'ORB-4' },
    controls: {},
    persona: { avatar_id: 'nova' },
    updated_at: 'now',
  };
  const golden = [
    '{',
    '  "schema": "vantrel.device.config.v1",',
    '  "device": {',
    '    "sku": "ORB-4"',
    '  },',
    '  "system": {',
    '    "ui_lang": "简体中文"',
    '  },',
    '  "controls": {},',
    '  "persona": {',
    '    "avatar_id": "nova"',
    '  },',
    '  "audio": {',
    '    "muted": false',
    '  }',
    '}',
  ].join('\n');
  assert.equal(configJsonText(c), golden);
  // Sizes count UTF-8 bytes: four CJK characters are twelve.
  assert.equal(configJsonSize(c).bytes, utf8Length(golden));
  assert.equal(utf8Length('简体中文'), 12);
});

test('the size against 16,384 bytes: both sides of the limit', () => {
  const sized = (target: number) => {
    const c = config();
    section(c, 'persona').custom_name = '';
    const base = configJsonSize(c).bytes;
    section(c, 'persona').custom_name = 'x'.repeat(target - base);
    return c;
  };
  assert.deepEqual(configJsonSize(sized(CONFIG_MAX_BYTES)), { bytes: 16384, over: false });
  assert.deepEqual(configJsonSize(sized(CONFIG_MAX_BYTES + 1)), { bytes: 16385, over: true });
  assert.equal(groupThousands(16384), '16,384');
  assert.equal(groupThousands(999), '999');
  assert.equal(groupThousands(1234567), '1,234,567');
});

const knob = (over: Partial<KnobSettings> = {}): KnobSettings => ({ mode: 'auto', invert: false, autoExpand: true, volume: 75, muted: false, ...over });

test('volume mode: bounded at 0 and 100, turning up unmutes, turning down keeps the mute flag', () => {
  const s = initialKnobSim();
  const cases: [Partial<KnobSettings>, -1 | 1, number, boolean][] = [
    [{ volume: 100 }, 1, 100, false],
    [{ volume: 0, muted: true }, -1, 0, true],
    [{ volume: 0, muted: true }, 1, 5, false],
    [{ volume: 50, muted: true }, -1, 45, true],
    [{ volume: 97 }, 1, 100, false],
    [{ volume: 3 }, -1, 0, false],
    [{ volume: 50, invert: true }, 1, 45, false],
  ];
  for (const [over, step, volume, muted] of cases) {
    const r = turnKnob(s, knob({ mode: 'volume', ...over }), step, 1000, 3);
    assert.deepEqual([r.volume, r.muted], [volume, muted], JSON.stringify(over));
    assert.equal(r.state.volumeOverlayUntil, 2800);
  }
  const press = pressKnob(s, knob({ mode: 'volume', muted: false }), 0);
  assert.equal(press.muted, true);
});

test('switch sessions: the first turn shows the list, later turns cycle, the list hides after 2.5 s', () => {
  const k = knob({ mode: 'switch_sessions' });
  let s: KnobSimState = initialKnobSim();
  s = turnKnob(s, k, 1, 0, 3).state;
  assert.equal(s.threadIndex, 0);
  assert.equal(screenTitle(s, k, 0, 3), 'THREAD_LIST (1/3)');
  s = turnKnob(s, k, 1, 100, 3).state;
  s = turnKnob(s, k, 1, 200, 3).state;
  s = turnKnob(s, k, 1, 300, 3).state;
  assert.equal(s.threadIndex, 0, 'wraps after the last');
  s = turnKnob(s, k, -1, 400, 3).state;
  assert.equal(s.threadIndex, 2);
  assert.equal(threadListShown(s, 400 + THREAD_LIST_MS - 1), true);
  assert.equal(threadListShown(s, 400 + THREAD_LIST_MS), false);
  assert.equal(screenTitle(s, k, 400 + THREAD_LIST_MS, 3), 'SWITCH_SESSIONS');
  const picked = pressKnob(s, k, 500).state;
  assert.equal(picked.activeThread, 2);
  assert.equal(threadListShown(picked, 500), false);
});

test('menu, back, pomodoro, scrolling and the automatic mode', () => {
  let s = pressMenu(initialKnobSim()).state;
  assert.equal(screenTitle(s, knob(), 0, 3), 'SETTINGS_MENU');
  for (let i = 0; i < 6; i++) s = turnKnob(s, knob(), 1, 0, 3).state;
  assert.equal(s.menuCursor, 3);
  for (let i = 0; i < 6; i++) s = turnKnob(s, knob(), -1, 0, 3).state;
  assert.equal(s.menuCursor, 0);
  s = pressBack(s).state;
  assert.equal(s.menuOpen, false);

  const pomo = knob({ mode: 'pomodoro' });
  let p = initialKnobSim();
  const seen: number[] = [];
  for (let i = 0; i < 4; i++) seen.push((p = turnKnob(p, pomo, 1, 0, 3).state).pomodoroIndex);
  assert.deepEqual(seen, [2, 3, 0, 1]);

  const scroll = knob({ mode: 'scroll_content' });
  let c = turnKnob(initialKnobSim(), scroll, 1, 0, 3).state;
  assert.deepEqual([c.expanded, c.scrollLine], [true, 1]);
  for (let i = 0; i < 10; i++) c = turnKnob(c, scroll, 1, 0, 3).state;
  assert.equal(c.scrollLine, 6);
  const noExpand = turnKnob(initialKnobSim(), knob({ mode: 'scroll_content', autoExpand: false }), 1, 0, 3).state;
  assert.equal(noExpand.expanded, false);

  let a = turnKnob(initialKnobSim(), knob(), 1, 0, 3).state;
  assert.deepEqual([a.expanded, a.scrollLine], [true, 0]);
  a = turnKnob(a, knob(), 1, 0, 3).state;
  assert.equal(a.scrollLine, 1);
  assert.equal(pressBack(a).state.expanded, false);
  const collapsed = turnKnob(initialKnobSim(), knob({ autoExpand: false }), 1, 0, 3).state;
  assert.equal(threadListShown(collapsed, 0), true);
  assert.equal(pressKnob(initialKnobSim(), knob(), 0).state.expanded, true);
  assert.equal(screenTitle(initialKnobSim(), knob({ mode: 'scroll_content' }), 0, 3), 'SCROLL_CONTENT');
});

test('the simulator lists the clock sessions newest first with their badges', () => {
  const sessions = [
    { session_id: 'a', agent: 'claude', updated_at_s: 10, event: 'Stop' },
    { session_id: '', agent: '', updated_at_s: 99 },
    { session_id: 'b', agent: 'codex', updated_at_s: 30, awaiting_permission: true, risk_level: 'CRITICAL' },
    { session_id: '', agent: 'gravity', updated_at_s: 20, awaiting_permission: true, risk_level: 'low' },
    { session_id: 'c', agent: 'claude', updated_at_s: 5, event: 'PreToolUse' },
  ];
  const rows = simSessions(sessions);
  assert.deepEqual(
    rows.map((r) => [r.agent, r.badge]),
    [
      ['codex', 'CRIT'],
      ['gravity', 'WAIT'],
      ['claude', 'DONE'],
      ['claude', 'WORK'],
    ],
  );
  const many = Array.from({ length: 20 }, (_, i) => ({ session_id: `s${i}`, updated_at_s: i }));
  assert.equal(simSessions(many).length, 16);
  assert.equal(simSessions(many)[0].agent, 's19');
  assert.deepEqual(simSessions(null), []);
});

function wavToAudio(bytes: Uint8Array): DecodedAudio {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const rate = view.getUint32(24, true);
  const count = view.getUint32(40, true) / 2;
  const samples = new Float32Array(count);
  for (let i = 0; i < count; i++) samples[i] = view.getInt16(44 + 2 * i, true) / 32768;
  return { sampleRate: rate, length: count, numberOfChannels: 1, getChannelData: () => samples };
}

test('a sample clip becomes the configuration music clip', () => {
  const clips = sampleClips();
  assert.deepEqual(
    clips.map((c) => c.path),
    SAMPLE_CLIPS.map((c) => c.path),
  );
  const arcade = wavToAudio(clips[0].bytes);
  assert.equal(arcade.length / arcade.sampleRate, 1.12);
  const encoded = encodeMusicClip(arcade, 0, 1.12);
  // 17,920 samples: a 4-byte header and two samples per byte.
  assert.equal(encoded.adpcm.length, 8964);
  const c = config();
  applyMusicClip(c, encoded.base64);
  assert.equal(section(c, 'audio').signature_sound, 'custom');
  assert.equal(musicClipBytes(c), 8964);
  assert.deepEqual(base64ToBytes(c.imported_chime as string), encoded.adpcm);
  removeMusicClip(c);
  assert.equal(musicClipBytes(c), null);
  c.imported_chime = 'not base64!';
  assert.equal(musicClipBytes(c), null);
});
