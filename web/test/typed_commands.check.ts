// Compiled by the type check only (never run): the mistakes below must stay
// type errors. Should one of them start to compile, its @ts-expect-error is
// unused, which fails the check and with it the build.
import type { Invoke, Listen } from '../src/commands';

declare const invoke: Invoke;
declare const listen: Listen;

export function typedCommandMistakes(): void {
  // @ts-expect-error a misspelt command name
  void invoke('get_setings');
  // @ts-expect-error a misspelt command name with arguments
  void invoke('sync_clock_langauge', { lang: 'en' });
  // @ts-expect-error an argument of the wrong type (volume is a number)
  void invoke('set_clock_audio', { volume: '80', muted: false });
  // @ts-expect-error a required argument left out
  void invoke('set_clock_audio', { volume: 80 });
  // @ts-expect-error a command with required arguments called without any
  void invoke('set_clock_audio');
  // @ts-expect-error an argument the command does not take
  void invoke('get_settings', { force: true });
  // @ts-expect-error a misspelt argument name
  void invoke('sync_clock_language', { language: 'en' });
  // @ts-expect-error a list of the wrong kind
  void invoke('push_rich_card', { rleBytes: 'AAEC', width: 1, height: 1, x: 0, y: 0, titleFallback: '' });
  // @ts-expect-error a misspelt event name
  void listen('tabberly://stat', () => undefined);
}

export function typedCommandCalls(): void {
  void invoke('set_clock_audio', { volume: 80, muted: false });
  void invoke('sync_clock_language');
  void invoke('sync_clock_language', { lang: null });
  void invoke('push_rich_card', { rleBytes: [0, 1, 2], width: 1, height: 1, x: 0, y: 0, titleFallback: '' });
  void invoke<{ connected: boolean }>('get_device_state');
  void listen<unknown>('tabberly://state', () => undefined);
}
