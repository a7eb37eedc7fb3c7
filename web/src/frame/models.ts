// The clock models the page knows, with the capability flags that decide
// which panels the pages show.
import type { UiLanguage } from './language';

export type DeviceModelId = 'orb-4' | 'orb-5' | 'lantern-bot' | 'orb-8' | 'lum-1';

export interface Capabilities {
  hasScreenMirror: boolean;
  hasRichCards: boolean;
  hasAiSlots: boolean;
  hasWorkshop: boolean;
  hasPomoAndAlarm: boolean;
  hasLocalRealtimeMic: boolean;
  hasDeviceAudioPush: boolean;
  hasIrRfSlots: boolean;
  hasRadarTracking: boolean;
  hasTunnelSkills: boolean;
}

interface ModelTexts {
  name: string;
  subtitle: string;
  summary: string;
  badges: [string, string, string, string];
}

export interface DeviceModel extends Capabilities {
  id: DeviceModelId;
  shortCode: string;
  texts: Record<UiLanguage, ModelTexts>;
}

function caps(flags: string): Capabilities {
  const on = (i: number) => flags[i] === '1';
  return {
    hasScreenMirror: on(0),
    hasRichCards: on(1),
    hasAiSlots: on(2),
    hasWorkshop: on(3),
    hasPomoAndAlarm: on(4),
    hasLocalRealtimeMic: on(5),
    hasDeviceAudioPush: on(6),
    hasIrRfSlots: on(7),
    hasRadarTracking: on(8),
    hasTunnelSkills: on(9),
  };
}

export const DEVICE_MODELS: readonly DeviceModel[] = [
  {
    id: 'orb-4',
    shortCode: 'O4',
    ...caps('1111111000'),
    texts: {
      en: { name: 'ORB-4 Desk Clock', subtitle: 'Screen, knob and speaker', summary: 'The full desk companion: note cards, screen mirror, voice and firmware workshop.', badges: ['Screen', 'Knob', 'Voice', 'USB-C'] },
      'zh-CN': { name: 'ORB-4 桌面时钟', subtitle: '屏幕、旋钮与扬声器', summary: '完整的桌面伙伴：便签卡片、屏幕镜像、语音与固件工坊。', badges: ['屏幕', '旋钮', '语音', 'USB-C'] },
      'zh-TW': { name: 'ORB-4 桌面時鐘', subtitle: '螢幕、旋鈕與揚聲器', summary: '完整的桌面夥伴：便籤卡片、螢幕鏡像、語音與韌體工坊。', badges: ['螢幕', '旋鈕', '語音', 'USB-C'] },
    },
  },
  {
    id: 'orb-5',
    shortCode: 'ORB-5',
    ...caps('0000011000'),
    texts: {
      en: { name: 'ORB-5 Voice Base', subtitle: 'Voice first, no screen', summary: 'A voice base for talking with your companion and hearing task results.', badges: ['Voice', 'Mic', 'Speaker', 'Wi-Fi'] },
      'zh-CN': { name: 'ORB-5 语音底座', subtitle: '语音优先，无屏幕', summary: '与伙伴对话、收听任务结果的语音底座。', badges: ['语音', '麦克风', '扬声器', 'Wi-Fi'] },
      'zh-TW': { name: 'ORB-5 語音底座', subtitle: '語音優先，無螢幕', summary: '與夥伴對話、收聽任務結果的語音底座。', badges: ['語音', '麥克風', '揚聲器', 'Wi-Fi'] },
    },
  },
  {
    id: 'lantern-bot',
    shortCode: 'LANTERN-BOT',
    ...caps('0010111010'),
    texts: {
      en: { name: 'Lantern Bot', subtitle: 'Follows you around the desk', summary: 'A small robot lamp with presence tracking, timers and AI slots.', badges: ['Radar', 'Timers', 'AI slots', 'Voice'] },
      'zh-CN': { name: '灯笼机器人', subtitle: '在桌面上跟随你', summary: '带存在感应、计时器与 AI 槽位的小机器人台灯。', badges: ['雷达', '计时', 'AI 槽位', '语音'] },
      'zh-TW': { name: '燈籠機器人', subtitle: '在桌面上跟隨你', summary: '具存在感應、計時器與 AI 槽位的小機器人檯燈。', badges: ['雷達', '計時', 'AI 槽位', '語音'] },
    },
  },
  {
    id: 'orb-8',
    shortCode: 'ORB-8',
    ...caps('0000010100'),
    texts: {
      en: { name: 'ORB-8 IR/RF Puck', subtitle: 'Remote control hub', summary: 'Learns infrared and radio remotes and replays them by voice.', badges: ['IR', 'RF', 'Mic', 'Slots'] },
      'zh-CN': { name: 'ORB-8 红外射频圆盘', subtitle: '遥控中枢', summary: '学习红外与射频遥控，并可用语音重放。', badges: ['红外', '射频', '麦克风', '槽位'] },
      'zh-TW': { name: 'ORB-8 紅外射頻圓盤', subtitle: '遙控中樞', summary: '學習紅外線與射頻遙控，並可用語音重播。', badges: ['紅外線', '射頻', '麥克風', '槽位'] },
    },
  },
  {
    id: 'lum-1',
    shortCode: 'LUM-1',
    ...caps('0010010001'),
    texts: {
      en: { name: 'LUM-1 Light', subtitle: 'Ambient light with skills', summary: 'An ambient light that runs tunnel skills and AI slots.', badges: ['Light', 'Skills', 'AI slots', 'Mic'] },
      'zh-CN': { name: 'LUM-1 氛围灯', subtitle: '带技能的氛围灯', summary: '可运行隧道技能与 AI 槽位的氛围灯。', badges: ['灯光', '技能', 'AI 槽位', '麦克风'] },
      'zh-TW': { name: 'LUM-1 氛圍燈', subtitle: '具技能的氛圍燈', summary: '可執行隧道技能與 AI 槽位的氛圍燈。', badges: ['燈光', '技能', 'AI 槽位', '麥克風'] },
    },
  },
];

const SKU_ALIASES: Record<string, DeviceModelId> = {
  'orb-4': 'orb-4',
  'orb-5': 'orb-5',
  orb5: 'orb-5',
  bk7258: 'orb-5',
  'voice-base': 'orb-5',
  'orb-5-bk7258-base': 'orb-5',
  'orb-8': 'orb-8',
  orb8: 'orb-8',
  'ir-puck': 'orb-8',
  'ir-rf-puck': 'orb-8',
  'orb-8-ir-rf-puck': 'orb-8',
  'lum-1': 'lum-1',
  lum1: 'lum-1',
  'lantern-bot': 'lantern-bot',
};

/** Same aliases as the backend; "orb-4" when not recognised. */
export function normalizeDeviceSku(text: unknown): DeviceModelId {
  const t = (typeof text === 'string' ? text : '').trim().toLowerCase().replace(/_/g, '-');
  return SKU_ALIASES[t] ?? 'orb-4';
}

export function deviceModel(sku: unknown): DeviceModel {
  const id = normalizeDeviceSku(sku);
  return DEVICE_MODELS.find((m) => m.id === id) as DeviceModel;
}
