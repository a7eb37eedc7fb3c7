// The backend's commands and events as types, generated from its own table
// at build time (vantrel-manifest): a command name the table does not have, a
// missing argument or an argument of the wrong kind fails the type check.
import type { CommandArgsWith, CommandName, EventName } from '@generated/commands';
import type { CharacterStore, DesktopSettings } from './frame/defaults';

export type { CommandName, EventName };

/**
 * The page's types of the records commands take, under the record's name in
 * the command table. A record the page has no type for is any object.
 */
export interface PageRecords {
  DesktopSettings: DesktopSettings;
  CharacterStore: CharacterStore;
  LocalCharacterRole: CharacterStore['local_roles'][number];
  KeyloftMacroSlots: { slot?: number; label?: string; action?: string; keys?: string }[];
}

export type CommandArgs = CommandArgsWith<PageRecords>;

/** One call: the name, then its arguments, which may be left out when all are optional. */
export type InvokeCall = {
  [C in CommandName]: {} extends CommandArgs[C] ? [cmd: C, args?: CommandArgs[C]] : [cmd: C, args: CommandArgs[C]];
}[CommandName];

/** Calls a backend command; `T` is the answer's type. */
export type Invoke = <T = unknown>(...call: InvokeCall) => Promise<T>;

/** Listens to a backend event; resolves to the function that stops listening. */
export type Listen = <T = unknown>(event: EventName, handler: (payload: T) => void) => Promise<() => void>;
