import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TEXT_TABLES, translate } from '../src/i18n';

test('the three text tables hold the same keys, none empty', () => {
  const keys = (t: Record<string, string>) => Object.keys(t).sort();
  const en = keys(TEXT_TABLES.en);
  assert.deepEqual(keys(TEXT_TABLES['zh-CN']), en);
  assert.deepEqual(keys(TEXT_TABLES['zh-TW']), en);
  for (const [lang, table] of Object.entries(TEXT_TABLES))
    for (const [key, text] of Object.entries(table)) assert.ok(text.trim() !== '', `${lang} ${key}`);
});

test('each language uses the same placeholders', () => {
  const holes = (s: string) => (s.match(/\{\w+\}/g) ?? []).sort();
  for (const key of Object.keys(TEXT_TABLES.en) as (keyof typeof TEXT_TABLES.en)[]) {
    assert.deepEqual(holes(TEXT_TABLES['zh-CN'][key]), holes(TEXT_TABLES.en[key]), key);
    assert.deepEqual(holes(TEXT_TABLES['zh-TW'][key]), holes(TEXT_TABLES.en[key]), key);
  }
});

test('translate fills placeholders', () => {
  assert.equal(translate('en', 'cloud.credits', { credits: 12 }), '12 credits');
  assert.equal(translate('zh-CN', 'cloud.credits', { credits: 12 }), '12 积分');
  assert.equal(translate('zh-TW', 'nav.cloud'), '雲端與積分');
});

test('each Chinese table calls the device by one word; the other word only means an alarm', () => {
  // [table, the device's word, the alarm's word]
  const words: [keyof typeof TEXT_TABLES, string, string][] = [
    ['zh-CN', '时钟', '闹钟'],
    ['zh-TW', '時鐘', '鬧鐘'],
  ];
  const alarmKeys = new Set(['ps.skill.alarm_pomodoro', 'sys.tools.name.set_alarm', 'sys.tools.desc.set_alarm', 'sys.tools.name.list_alarms', 'sys.tools.desc.list_alarms']);
  for (const [lang, device, alarm] of words) {
    const table: Record<string, string> = TEXT_TABLES[lang];
    assert.ok(Object.values(table).some((text) => text.includes(device)), lang);
    for (const [key, text] of Object.entries(table)) assert.ok(!text.includes(alarm) || alarmKeys.has(key), `${lang} ${key}: ${text}`);
  }
});
