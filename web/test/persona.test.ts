import assert from 'node:assert/strict';
import { test } from 'node:test';
import { base64ToBytes, bytesToBase64 } from '../src/codec/base64';
import { companionTexts } from '../src/frame/companions';
import type { Json } from '../src/frame/defaults';
import {
  FALLBACK_VOICES,
  MODEL_TEST_REUSE_MS,
  clampEditorOffset,
  clampEditorZoom,
  clampSfxDuration,
  clampTempo,
  clockCustomName,
  cloneFormFields,
  cloneJsonBody,
  cloneRetryWanted,
  cloudAnswerError,
  editSignature,
  isBuiltinVoice,
  modeAfterMechanical,
  modelStep,
  newLocalRoleId,
  normalizeBuiltinVoice,
  normalizeCloudBase,
  readCloneAnswer,
  readSfxAnswer,
  readVoiceCatalogue,
  realtimeWsUrl,
  sceneDefaultLines,
  sfxBody,
  shownModelStatus,
  signaturePushAllowed,
  studioCapabilities,
  voicePreviewRoute,
  voiceVendor,
} from '../src/pages/persona/logic';

test('the clock custom name: trimmed, cut to 47, empty for the built-in name', () => {
  const duck = companionTexts('duck', 'en').nickname;
  const cases: [string, string, string][] = [
    [duck, duck, ''],
    [`  ${duck} `, duck, ''],
    ['Quacky', duck, 'Quacky'],
    ['x'.repeat(47), duck, 'x'.repeat(47)],
    ['x'.repeat(48), duck, 'x'.repeat(47)],
    ['   ', duck, ''],
  ];
  for (const [nickname, builtin, expected] of cases) assert.equal(clockCustomName(nickname, builtin), expected, nickname);
});

test('built-in voices: what counts as one and what it becomes', () => {
  const cases: [string, boolean, string][] = [
    ['', true, 'builtin:warm_female'],
    ['auto', true, 'builtin:warm_female'],
    ['builtin:deep_male', true, 'builtin:deep_male'],
    ['builtin:deep-male', true, 'builtin:deep_male'],
    ['clear_male', true, 'builtin:clear_male'],
    ['Bright-Female', true, 'builtin:bright_female'],
    ['builtin:robot', true, 'builtin:warm_female'],
    ['Samantha', false, 'builtin:warm_female'],
    ['zh-CN-XiaoxiaoNeural', false, 'builtin:warm_female'],
  ];
  for (const [voice, builtin, normal] of cases) {
    assert.equal(isBuiltinVoice(voice), builtin, voice);
    assert.equal(normalizeBuiltinVoice(voice), normal, voice);
  }
});

test('a new local role id is "local-" and a version 4 UUID, 42 characters', () => {
  assert.equal(newLocalRoleId((b) => b.fill(0)), 'local-00000000-0000-4000-8000-000000000000');
  assert.equal(newLocalRoleId((b) => b.fill(255)), 'local-ffffffff-ffff-4fff-bfff-ffffffffffff');
  assert.match(newLocalRoleId(), /^local-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(newLocalRoleId(), newLocalRoleId());
});

test('avatar editor ranges: zoom 0.7..2.4 on 0.05 steps, offsets ±30', () => {
  const zooms: [number, number][] = [
    [0.69, 0.7],
    [0.7, 0.7],
    [0.72, 0.7],
    [0.73, 0.75],
    [2.4, 2.4],
    [2.41, 2.4],
    [NaN, 1],
  ];
  for (const [v, expected] of zooms) assert.equal(clampEditorZoom(v), expected, String(v));
  const offsets: [number, number][] = [
    [-31, -30],
    [-30, -30],
    [30, 30],
    [31, 30],
    [4.4, 4],
    [NaN, 0],
  ];
  for (const [v, expected] of offsets) assert.equal(clampEditorOffset(v), expected, String(v));
});

test('model status text and the test reuse rule', () => {
  assert.deepEqual(['ready', 'not_configured', 'offline', 'invalid_endpoint', 'test_failed', 'busy', null].map(shownModelStatus), [
    'ready',
    'not_configured',
    'offline',
    'invalid_endpoint',
    'test_failed',
    'checking',
    'checking',
  ]);
  const now = 100_000;
  const passed = { model: 'qwen', ok: true, at: 0, status: 'ready' };
  const failedFresh = { model: 'qwen', ok: false, at: now - MODEL_TEST_REUSE_MS + 1, status: 'test_failed' };
  const failedOld = { model: 'qwen', ok: false, at: now - MODEL_TEST_REUSE_MS, status: 'test_failed' };
  const cases: [string, string, typeof passed | null, string, boolean?][] = [
    ['ready', 'qwen', null, 'test', true],
    ['ready', 'qwen', passed, 'reuse'],
    ['ready', 'qwen', failedFresh, 'reuse'],
    ['ready', 'qwen', failedOld, 'test', false],
    ['ready', 'llama', passed, 'test', true],
    ['offline', 'qwen', passed, 'forget'],
    ['checking', 'qwen', null, 'forget'],
  ];
  for (const [status, model, last, kind, clear] of cases) {
    const step = modelStep(status, model, last, now);
    assert.equal(step.kind, kind, `${status} ${model} ${JSON.stringify(last)}`);
    if (step.kind === 'test') assert.equal(step.clear, clear);
  }
});

test('the cloud base address', () => {
  const cases: [string, string][] = [
    ['', 'https://api.vantrel.com'],
    ['  ', 'https://api.vantrel.com'],
    ['http://127.0.0.1:8080/', 'http://127.0.0.1:8080'],
    ['api.example.org//', 'https://api.example.org'],
    [' https://x.test ', 'https://x.test'],
  ];
  for (const [text, expected] of cases) assert.equal(normalizeCloudBase(text), expected, text);
});

test('cloud answers: failure and its text', () => {
  const cases: [number, unknown, string, string | null][] = [
    [200, { ok: true }, '', null],
    [204, null, '', null],
    [200, { ok: false, message: 'no credits' }, '', 'no credits'],
    [400, { detail: 'bad prompt' }, '', 'bad prompt'],
    [500, { error: 'boom' }, '', 'boom'],
    [502, null, ' gateway down ', 'gateway down'],
    [503, null, '', 'HTTP 503'],
    [299, {}, '', null],
    [300, {}, '', 'HTTP 300'],
  ];
  for (const [status, body, text, expected] of cases) assert.equal(cloudAnswerError(status, body, text), expected, `${status} ${JSON.stringify(body)}`);
});

test('the clone retry: only 400/415/500 about the form', () => {
  const cases: [string, boolean][] = [
    ['HTTP 415: multipart required', true],
    ['HTTP 400: expected multipart/form-data', true],
    ['HTTP 400: Invalid Content-Type', true],
    ['HTTP 500 [upload]: missing file', true],
    ['HTTP 400: form data expected', true],
    ['HTTP 401: multipart required', false],
    ['HTTP 413: multipart too large', false],
    ['HTTP 400: name is required', false],
    ['Cloud studio request failed: multipart', false],
  ];
  for (const [error, retry] of cases) assert.equal(cloneRetryWanted(error), retry, error);
  const input = { name: ' Me ', audioB64: 'AAAA', mime: '', fileName: '', language: 'en', providerId: 'auto' };
  assert.deepEqual(cloneJsonBody(input), { name: 'Me', audio_b64: 'AAAA', format: 'wav', mime_type: 'audio/wav', file_name: 'sample.wav', language: 'en' });
  assert.deepEqual(cloneFormFields({ ...input, providerId: 'fish' }), { name: 'Me', language: 'en', provider_id: 'fish' });
  assert.equal(readCloneAnswer({ voice: { id: 'vc_1', name: 'Me' } }).id, 'vc_1');
  assert.equal(readCloneAnswer({ voice_id: 'vc_2' }).id, 'vc_2');
  assert.throws(() => readCloneAnswer({ ok: true }), { message: 'Cloud voice clone response missing cloned voice ID' });
});

test('the voice catalogue: vendors, cloned voices, duplicates and the fixed list', () => {
  const vendors: [string, string, string][] = [
    ['ElevenLabs', '', 'elevenlabs'],
    ['', 'fish-speech', 'fishaudio'],
    ['minimax', '', 'minimax'],
    ['', 'azure-tts', 'azure'],
    ['', 'workers-ai', 'cloudflare'],
    ['aura', '', 'cloudflare'],
    ['', 'melotts', 'cloudflare'],
    ['openai', '', 'openai'],
    ['volc', '', 'volcengine'],
    ['acme', '', 'acme'],
    ['', 'acme2', 'acme2'],
    ['', '', 'cloud'],
  ];
  for (const [code, provider, vendor] of vendors) assert.equal(voiceVendor(code, provider), vendor, `${code}/${provider}`);

  const cat = readVoiceCatalogue({
    voices: [
      { voice_id: 'v1', name: 'One', language: 'en', provider_id: 'openai', credits: 3 },
      { id: 'v1', label: 'Dup' },
      { id: 'vc_x', label: 'Mine' },
      { id: 'v2', is_cloned: true },
      { id: 'v3', vendor_code: 'cloned' },
      { label: 'no id' },
      { id: 'zh-CN-YunxiNeural', title: 'Yunxi', vendor_code: 'azure' },
    ],
    cloned_voices: [{ id: 'c1', name: 'Clone' }],
    cloned: [{ id: 'c1' }, { id: 'c2' }],
  });
  assert.deepEqual(
    cat.cloned.map((v) => v.id),
    ['c1', 'c2', 'vc_x', 'v2', 'v3'],
  );
  assert.deepEqual(cat.voices.slice(0, 2), [
    { id: 'v1', label: 'One', locale: 'en', vendor: 'openai', providerId: 'openai', cloned: false, credits: 3 },
    { id: 'zh-CN-YunxiNeural', label: 'Yunxi', locale: 'auto', vendor: 'azure', providerId: '', cloned: false, credits: null },
  ]);
  // "auto" and the fixed list follow, without the one the cloud already gave.
  assert.deepEqual(
    cat.voices.slice(2).map((v) => v.id),
    FALLBACK_VOICES.map((v) => v.id).filter((id) => id !== 'zh-CN-YunxiNeural'),
  );
  const empty = readVoiceCatalogue('nonsense');
  assert.equal(empty.voices.length, FALLBACK_VOICES.length);
  assert.equal(empty.voices[0].id, 'auto');
  assert.equal(empty.voices.find((v) => v.id === 'aura-asteria-en')?.vendor, 'deepgram');
});

test('studio capabilities and their defaults', () => {
  assert.deepEqual(studioCapabilities({}), {
    sfx: { enabled: true, credits: 15, minSec: 0.6, maxSec: 2 },
    clone: { enabled: true, credits: 30, minSec: 3, maxSec: 30 },
    tts: { credits: 2, maxAdpcmBytes: 32768 },
    providers: [],
  });
  const caps = studioCapabilities({ studio_capabilities: { sfx: { enabled: false, credits: 9 }, voice_clone: { credits: 50 }, providers: [{ id: 'p' }] } });
  assert.equal(caps.sfx.enabled, false);
  assert.equal(caps.sfx.credits, 9);
  assert.equal(caps.clone.credits, 50);
  assert.deepEqual(caps.providers, [{ id: 'p' }]);
});

const sine = (n: number, rate: number, hz: number) => {
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) out[i] = 0.5 * Math.sin((2 * Math.PI * hz * i) / rate);
  return out;
};

test('sound effect answers: given ADPCM, client transcode within 16,384 bytes, neither', async () => {
  assert.deepEqual([0.59, 0.6, 1.234, 2, 2.01, NaN].map(clampSfxDuration), [0.6, 0.6, 1.23, 2, 2, 1.2]);
  assert.deepEqual(sfxBody('  rain ', 5, 'auto'), { prompt: 'rain', duration_sec: 2, target: 'signature_sound' });
  assert.deepEqual(sfxBody('x', 1, 'eleven'), { prompt: 'x', duration_sec: 1, target: 'signature_sound', provider_id: 'eleven' });

  const given = await readSfxAnswer({ ima_adpcm_b64: 'AAEC', wav_b64: 'UklG', adpcm_bytes: 3, provider: 'p', credits_charged: 15 });
  assert.equal(given.adpcmB64, 'AAEC');
  assert.equal(given.provider, 'p');
  assert.equal(given.creditsCharged, 15);

  // Three seconds at 48 kHz would be 24,004 bytes; the clock's limit cuts it.
  const decode = async () => ({ sampleRate: 48000, length: 144000, numberOfChannels: 1, getChannelData: () => sine(144000, 48000, 440) });
  const wav = bytesToBase64(new Uint8Array([1, 2, 3]));
  for (const answer of [{ audio_b64: wav, needs_client_transcode: true, adpcm_b64: 'AAAA' }, { audio_wav_b64: wav }]) {
    const r = await readSfxAnswer(answer, decode as never);
    assert.equal(r.adpcmBytes, 16384);
    assert.equal(base64ToBytes(r.adpcmB64).length, 16384);
  }
  await assert.rejects(readSfxAnswer({ ok: true, provider_used: 'x' }), { message: 'Cloud SFX response missing adpcm_b64' });
});

test('the sound studio rules: mechanical switch, signature edits, push gate, tempo', () => {
  const modes: [string | null, string, string][] = [
    ['human', 'vc_abc', 'human'],
    [null, 'vc_abc', 'cloned'],
    ['mechanical', 'vc_abc', 'cloned'],
    [null, 'zh-CN-YunxiNeural', 'human'],
    ['cloned', '', 'cloned'],
  ];
  for (const [prev, voice, mode] of modes) assert.equal(modeAfterMechanical(prev, voice), mode, `${prev} ${voice}`);

  for (const change of [{ notes: [440] }, { timbre: 'marimba' }, { tempoMs: 120 }]) {
    const audio: Record<string, Json> = {};
    const config: Record<string, Json> = { imported_chime: 'AAAA', audio };
    editSignature(config, audio, change);
    assert.equal('imported_chime' in config, false, JSON.stringify(change));
    assert.equal(audio.signature_sound, 'custom');
  }
  const audio: Record<string, Json> = {};
  editSignature({ audio }, audio, { notes: [440, 0] });
  assert.deepEqual(audio.custom_signature_notes, [440, 0, 523, 523]);
  assert.deepEqual([35, 40, 41, 43, 500, 505].map(clampTempo), [40, 40, 40, 45, 500, 500]);

  assert.equal(signaturePushAllowed({ audio: { signature_sound: 'crystal_chord' } }), true);
  assert.equal(signaturePushAllowed({ audio: { signature_sound: 'custom' }, imported_chime: 'AAAA' }), false);
  assert.equal(signaturePushAllowed({ audio: { signature_sound: 'custom' }, imported_chime: '' }), true);
  assert.equal(signaturePushAllowed({ audio: { signature_sound: 'none' } }), false);

  // The companion's voice preview: mechanical sound first, then a cloud or cloned voice.
  const routes: [Record<string, Json>, string][] = [
    [{ sound_mode: 'mechanical', voice_engine: 'cloud', tts_voice_id: 'vc_1' }, 'scene'],
    [{ sound_mode: 'mechanical' }, 'scene'],
    [{ sound_mode: 'cloned', voice_engine: 'system' }, 'cloud'],
    [{ sound_mode: 'human', voice_engine: 'cloud' }, 'cloud'],
    [{ sound_mode: 'human', voice_engine: 'system' }, 'character'],
    [{}, 'character'],
  ];
  for (const [audio, route] of routes) assert.equal(voicePreviewRoute(audio), route, JSON.stringify(audio));
});

test('scene placeholders and the realtime address', () => {
  assert.deepEqual(sceneDefaultLines('en'), { confirm: 'Decision ready. Press the dial to confirm.', notify: 'Heads up, there is a new workspace update.' });
  assert.deepEqual(sceneDefaultLines('fr'), sceneDefaultLines('en'));
  assert.equal(realtimeWsUrl({ ws_url: 'ws://10.0.0.2:1/x' }, 5), 'ws://10.0.0.2:1/x');
  assert.equal(realtimeWsUrl({}, 18800), 'ws://127.0.0.1:18800/api/v1/realtime/ws');
  assert.equal(realtimeWsUrl(null, undefined), 'ws://127.0.0.1:18790/api/v1/realtime/ws');
  assert.equal(realtimeWsUrl(null, 70000), 'ws://127.0.0.1:18790/api/v1/realtime/ws');
});
