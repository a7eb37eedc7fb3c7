import assert from 'node:assert/strict';
import { test } from 'node:test';
import { customCompanionTexts, languageName } from '../src/frame/companions';
import { TEXT_TABLES, translate } from '../src/i18n';
import { CHIMES, SCENE_MODES, SIGNATURE_NOTES_MAX, editSignature, padNotes, realtimeWsUrl } from '../src/pages/persona/logic';
import { LOCAL_BRAINS, auditionHeadline, cloudVoiceLabel, providerName, readProfile, systemVoiceChoices, systemVoiceLabel, wordKey } from '../src/pages/persona/names';

test('the realtime address: the probe nests it under lan_status, the plain status has it on top', () => {
  const cases: [unknown, string][] = [
    [{ lan_status: { ws_url: 'ws://192.168.1.20:18790/api/v1/realtime/ws' }, brains: [] }, 'ws://192.168.1.20:18790/api/v1/realtime/ws'],
    [{ lan_status: { ws_url: ' ws://10.0.0.2:1/x ' }, ws_url: 'ws://other/y' }, 'ws://10.0.0.2:1/x'],
    [{ lan_status: { running: false }, ws_url: 'ws://10.0.0.3:2/z' }, 'ws://10.0.0.3:2/z'],
    [{ ws_url: 'ws://10.0.0.4:3/w' }, 'ws://10.0.0.4:3/w'],
    [{ lan_status: 'odd' }, 'ws://127.0.0.1:18790/api/v1/realtime/ws'],
  ];
  for (const [status, url] of cases) assert.equal(realtimeWsUrl(status, undefined), url, JSON.stringify(status));
});

test('custom signature notes: up to sixteen are kept, at least four are shown', () => {
  const many = Array.from({ length: 20 }, (_, i) => 262 + i);
  const cases: [number[], number[]][] = [
    [[440], [440, 523, 523, 523]],
    [[1, 2, 3, 4], [1, 2, 3, 4]],
    [[262, 294, 330, 349, 392, 440], [262, 294, 330, 349, 392, 440]],
    [many.slice(0, 16), many.slice(0, 16)],
    [many, many.slice(0, SIGNATURE_NOTES_MAX)],
    [[NaN, 330.4, 0, 0, 0], [523, 330, 0, 0, 0]],
  ];
  for (const [input, expected] of cases) assert.deepEqual(padNotes(input), expected, JSON.stringify(input));
  // An edit of the sixth note keeps the fifth and sixth.
  const config: Record<string, unknown> = { imported_chime: 'AAAA' };
  const audio: Record<string, unknown> = {};
  editSignature(config as never, audio as never, { notes: [523, 659, 784, 988, 1047, 1175] });
  assert.deepEqual(audio.custom_signature_notes, [523, 659, 784, 988, 1047, 1175]);
  assert.equal(config.imported_chime, undefined);
});

test('the scene modes include "smart", and every mode has words in all three tables', () => {
  assert.deepEqual([...SCENE_MODES], ['off', 'chime', 'phrase', 'content', 'smart']);
  const ids: [Parameters<typeof wordKey>[0], readonly string[]][] = [
    ['mode', SCENE_MODES],
    ['chime', CHIMES],
    ['alert', ['double_beep', 'radar_ping', 'amber_bell', 'cyber_ack']],
    ['brain', LOCAL_BRAINS],
    ['signature', ['none', 'crystal_chord', 'warm_marimba', 'zen_bowl', 'cyber_pulse', 'retro_arcade', 'custom']],
    ['timbre', ['bell', 'marimba', 'bowl', 'synth', 'square', 'sine']],
    ['voice', ['builtin:warm_female', 'builtin:clear_male', 'builtin:bright_female', 'builtin:deep_male']],
  ];
  for (const [kind, list] of ids)
    for (const id of list) {
      const key = wordKey(kind, id);
      assert.ok(key, `${kind} ${id}`);
      for (const [lang, table] of Object.entries(TEXT_TABLES)) {
        const text = (table as Record<string, string>)[key];
        assert.ok(text && text !== id, `${lang} ${key}`);
      }
    }
  // Unknown identifiers are shown as they are.
  assert.equal(wordKey('mode', 'whisper'), null);
  assert.equal(wordKey('voice', 'Samantha'), null);
});

test('a profile missing members: the fallback texts and a speech rate of 185', () => {
  const fallback = { nickname: 'Dr. Quack', greeting: 'Hi' };
  const cases: [unknown, Partial<ReturnType<typeof readProfile>>][] = [
    [undefined, { nickname: 'Dr. Quack', greeting: 'Hi', tts_rate: 185, tts_voice: '', skills: [] }],
    [{ nickname: 'Quacky', tts_rate: 200 }, { nickname: 'Quacky', greeting: 'Hi', tts_rate: 200 }],
    [{ tts_rate: '190', skills: ['a', 3, 'b'] }, { tts_rate: 185, skills: ['a', 'b'] }],
    [{ tts_rate: NaN }, { tts_rate: 185 }],
  ];
  for (const [stored, expected] of cases) {
    const p = readProfile('duck', stored, fallback);
    for (const [k, v] of Object.entries(expected)) assert.deepEqual((p as unknown as Record<string, unknown>)[k], v, `${JSON.stringify(stored)} ${k}`);
  }
});

test('the custom companion is "My Companion" (in Chinese in both scripts) until the user names it', () => {
  const cases: [string, string][] = [
    ['en', 'My Companion'],
    ['zh-CN', '我的小伙伴'],
    ['zh_TW', '我的小夥伴'],
    ['ja', 'My Companion'],
    ['', 'My Companion'],
  ];
  for (const [lang, name] of cases) assert.equal(customCompanionTexts(lang).nickname, name, lang);
  assert.equal(readProfile('custom', undefined, customCompanionTexts('en')).nickname, 'My Companion');
  assert.equal(readProfile('custom', { nickname: 'Pixel' }, customCompanionTexts('en')).nickname, 'Pixel');
});

test('words instead of codes: languages, system voices and providers', () => {
  const langs: [string, string, string][] = [
    ['en-US', 'en', 'American English'],
    ['zh_CN', 'en', 'Chinese (China)'],
    ['de', 'en', 'German'],
    ['fr', 'zh-CN', '法语'],
    ['', 'en', ''],
    ['not a code!', 'en', 'not a code!'],
  ];
  for (const [code, ui, name] of langs) assert.equal(languageName(code, ui), name, code);
  // Variant and private-use parts are never shown; a voice whose language has no name is left out (null).
  const voices: [string, string, string, string | null][] = [
    ['en-us', 'en-us', 'en', 'American English'],
    ['German', 'de', 'en', 'German'],
    ['ro', 'ro_RO', 'en', 'Romanian'],
    ['Samantha', 'en_US', 'en', 'American English · Samantha'],
    ['Sin-ji', 'zh_HK', 'en', 'Chinese (Hong Kong SAR China) · Sin-ji'],
    ['en-gb-x-gbclan', 'en_GB', 'en', 'British English'],
    ['en-gb-x-gbclan', 'en_GB', 'zh-CN', '英国英语'],
    ['chr-US-Qaaa-x-west', 'chr_US', 'zh-CN', '切罗基语（美国）'],
    ['cmn-latn-pinyin', 'zh_CN', 'en', 'Chinese (Latin)'],
    ['py', 'py_PY', 'en', null],
    ['Kyoko', '', 'en', null],
    ['odd', 'x-!!', 'en', null],
  ];
  for (const [name, locale, ui, label] of voices) assert.equal(systemVoiceLabel(name, locale, ui), label, `${name} ${locale} ${ui}`);
  assert.equal(providerName('elevenlabs'), 'ElevenLabs');
  assert.equal(providerName('fishaudio'), 'Fish Audio');
  assert.equal(providerName('someone-new'), 'someone-new');
});

test('the clock voice choices: built-ins first, each listed voice once by its language, the same names numbered, the voice in use kept', () => {
  const builtins = [{ name: 'builtin:warm_female', label: 'Warm female voice' }];
  const listed = [
    { name: 'builtin:warm_female', locale: '' },
    { name: 'en-gb', locale: 'en_GB' },
    { name: 'en-gb-x-rp', locale: 'en_GB' },
    { name: 'en-gb-x-rp', locale: 'en_GB' },
    { name: 'py', locale: 'py_PY' },
    { name: 'qdb', locale: 'qdb_QDB' },
  ];
  const choices = (current: string) => systemVoiceChoices(builtins, listed, current, 'en', 'The voice in use').map((c) => `${c.name}=${c.label}`);
  assert.deepEqual(choices('builtin:warm_female'), ['builtin:warm_female=Warm female voice', 'en-gb=British English', 'en-gb-x-rp=British English (2)']);
  // A voice in use that has no name here, listed or not, stays choosable under the page's words.
  assert.deepEqual(choices('qdb').slice(3), ['qdb=The voice in use']);
  assert.deepEqual(choices('Gone').slice(3), ['Gone=The voice in use']);
});

test('cloud voices in words: the speaker and the language, the provider unless the cloud picks it', () => {
  const cases: [{ id: string; label: string; locale: string; provider: string }, string, string][] = [
    [{ id: 'ja-JP-NanamiNeural', label: 'ja-JP-NanamiNeural (ja-JP)', locale: 'ja-JP', provider: 'auto' }, 'en', 'Nanami · Japanese (Japan)'],
    [{ id: 'ja-JP-NanamiNeural', label: 'ja-JP-NanamiNeural', locale: '', provider: 'azure' }, 'zh-CN', 'Nanami · 日语（日本） · Azure'],
    [{ id: 'zh-CN-XiaoxiaoMultilingualNeural', label: '', locale: 'zh-CN', provider: 'cloud' }, 'en', 'Xiaoxiao · Chinese (China)'],
    [{ id: 'en-US-JennyNeural', label: 'Jenny · Natural (en-US)', locale: 'en-US', provider: 'azure' }, 'en', 'Jenny · Natural · American English · Azure'],
    [{ id: 'aura-asteria-en', label: 'aura-asteria-en', locale: 'en', provider: 'deepgram' }, 'en', 'Asteria · English · Deepgram'],
    [{ id: 'v-1234', label: 'Studio Ann', locale: 'auto', provider: 'elevenlabs' }, 'en', 'Studio Ann · ElevenLabs'],
    [{ id: 'v-1234', label: '', locale: '', provider: '' }, 'en', 'v-1234'],
  ];
  for (const [voice, ui, label] of cases) assert.equal(cloudVoiceLabel(voice, ui), label, voice.id);
});

test('a voice sample played here is headed by the voice\'s shown name, never its id', () => {
  // [voice the backend used, name the page shows for it, language, headline]
  const cases: [string, string, 'en' | 'zh-CN' | 'zh-TW', string][] = [
    ['builtin:warm_female', '', 'en', 'Played here: Warm female voice'],
    ['builtin:deep_male', '', 'zh-CN', `已在本机播放：${TEXT_TABLES['zh-CN']['ps.word.voice.deep_male']}`],
    ['clear-male', '', 'zh-TW', `已在本機播放：${TEXT_TABLES['zh-TW']['ps.word.voice.clear_male']}`],
    // The page knows the name it shows (a system or cloud voice): that, not the id.
    ['vantrel_cloud:en-US-AvaNeural', 'Ava (English, US)', 'en', 'Played here: Ava (English, US)'],
    ['builtin:warm_female', 'My voice', 'en', 'Played here: My voice'],
    // An id the page has no words for is not shown.
    ['vantrel_cloud:en-US-AvaNeural', '', 'en', 'Voice sample played here'],
    ['builtin:unknown', ' ', 'en', 'Voice sample played here'],
    ['', '', 'zh-CN', '试听已在本机播放'],
  ];
  for (const [voice, shown, lang, headline] of cases) {
    const t = (k: keyof (typeof TEXT_TABLES)['en'], v?: Record<string, string | number>) => translate(lang, k, v);
    assert.equal(auditionHeadline(t, voice, shown), headline, `${voice} / ${shown} / ${lang}`);
  }
});
