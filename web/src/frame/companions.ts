// Companion languages and the six built-in companions.
import { normalizeCompanionLanguage, type BuiltinCompanionId, type CompanionLanguage } from './language';

export interface CompanionLanguageInfo {
  code: CompanionLanguage;
  nativeLabel: string;
  shortTag: string;
  defaultVoice: string;
  fontTier: 'core5' | 'latin_fallback';
  completionLine: string;
}

export const COMPANION_LANGUAGE_TABLE: readonly CompanionLanguageInfo[] = [
  { code: 'en', nativeLabel: 'English', shortTag: 'EN', defaultVoice: 'Samantha', fontTier: 'core5', completionLine: 'Task complete. Come take a look.' },
  { code: 'zh-CN', nativeLabel: '简体中文', shortTag: '简', defaultVoice: 'Tingting', fontTier: 'core5', completionLine: '任务完成啦，快来看看吧。' },
  { code: 'zh-TW', nativeLabel: '繁體中文', shortTag: '繁', defaultVoice: 'Meijia', fontTier: 'core5', completionLine: '任務完成囉，快來看看吧。' },
  { code: 'ja', nativeLabel: '日本語', shortTag: '日', defaultVoice: 'Kyoko', fontTier: 'core5', completionLine: 'タスクが完了しました。確認してください。' },
  { code: 'ko', nativeLabel: '한국어', shortTag: '한', defaultVoice: 'Yuna', fontTier: 'core5', completionLine: '작업이 끝났어요. 확인해 주세요.' },
  { code: 'es', nativeLabel: 'Español', shortTag: 'ES', defaultVoice: 'Paulina', fontTier: 'latin_fallback', completionLine: 'Tarea completada. Ven a echar un vistazo.' },
  { code: 'fr', nativeLabel: 'Français', shortTag: 'FR', defaultVoice: 'Thomas', fontTier: 'latin_fallback', completionLine: 'Tâche terminée. Viens jeter un œil.' },
  { code: 'de', nativeLabel: 'Deutsch', shortTag: 'DE', defaultVoice: 'Anna', fontTier: 'latin_fallback', completionLine: 'Aufgabe erledigt. Schau mal vorbei.' },
];

export function companionLanguageInfo(lang: unknown): CompanionLanguageInfo {
  const code = normalizeCompanionLanguage(lang);
  return COMPANION_LANGUAGE_TABLE.find((l) => l.code === code) as CompanionLanguageInfo;
}

interface CompanionTexts {
  nickname: string;
  subtitle: string;
  greeting: string;
}

export interface BuiltinCompanion {
  id: BuiltinCompanionId;
  accent: string;
  stage: string;
  texts: Record<CompanionLanguage, CompanionTexts>;
}

type Row = [nickname: string, subtitle: string, greeting: string];

function texts(rows: Row[]): Record<CompanionLanguage, CompanionTexts> {
  const codes: CompanionLanguage[] = ['en', 'zh-CN', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de'];
  const out = {} as Record<CompanionLanguage, CompanionTexts>;
  codes.forEach((c, i) => {
    const [nickname, subtitle, greeting] = rows[i];
    out[c] = { nickname, subtitle, greeting };
  });
  return out;
}

export const BUILTIN_COMPANIONS: readonly BuiltinCompanion[] = [
  {
    id: 'nova',
    accent: '#FF5500',
    stage: '#161920',
    texts: texts([
      ['Nova', 'Orbital desk companion', 'Ready to ship awesome code together today ✨'],
      ['星诺', '星际领航伙伴', '今天也要一起写超棒的代码哦 ✨'],
      ['星諾', '星際領航夥伴', '今天也要一起寫出超棒的程式碼哦 ✨'],
      ['ノヴァ', 'デスクの航海士', '今日も一緒に最高のコードを書こう ✨'],
      ['노바', '데스크 항해 파트너', '오늘도 멋진 코드를 함께 만들어요 ✨'],
      ['Nova', 'Compañera orbital', '¡Listos para crear buen código hoy! ✨'],
      ['Nova', 'Compagne orbitale', 'Prêts à coder de belles choses aujourd’hui ✨'],
      ['Nova', 'Orbitale Begleiterin', 'Bereit, heute tollen Code zu schreiben ✨'],
    ]),
  },
  {
    id: 'duck',
    accent: '#F59E0B',
    stage: '#171612',
    texts: texts([
      ['Dr. Quack', 'Rubber-duck architect', 'Don’t panic over bugs—walk me through them first 🦆'],
      ['呱博士', '架构小黄鸭', '有 Bug 别慌，先跟我讲一遍试试 🦆'],
      ['呱博士', '架構小黃鴨', '遇到 Bug 別慌，先跟我講一遍試試 🦆'],
      ['ダック博士', 'ラバーダック設計士', 'バグでも慌てずに、まず説明してみて 🦆'],
      ['오리박사', '러버덕 설계자', '버그가 나도 당황 말고 먼저 설명해 봐요 🦆'],
      ['Dr. Quack', 'Arquitecto patito', 'Sin pánico con los bugs: cuéntamelos primero 🦆'],
      ['Dr. Quack', 'Canard architecte', 'Pas de panique : explique-moi le bug d’abord 🦆'],
      ['Dr. Quack', 'Quietscheentchen-Architekt', 'Keine Panik bei Bugs – erklär sie mir zuerst 🦆'],
    ]),
  },
  {
    id: 'neko',
    accent: '#FB7185',
    stage: '#191418',
    texts: texts([
      ['Mittens', 'Calico desk guardian', 'Meow~ Always ready to cheer you on! 🐾'],
      ['奈奈喵', '守护三花猫', '喵呜~ 随时准备帮主人打气！🐾'],
      ['奈奈喵', '守護三花貓', '喵嗚~ 隨時準備幫主人打氣！🐾'],
      ['ミケちゃん', '三毛猫のガーディアン', 'にゃ~ いつでも応援してるよ！🐾'],
      ['나비', '삼색 고양이 수호자', '야옹~ 언제나 응원할게요! 🐾'],
      ['Mittens', 'Guardiana gatuna', '¡Miau~ Siempre lista para animarte! 🐾'],
      ['Mittens', 'Gardienne féline', 'Miaou~ Toujours là pour t’encourager ! 🐾'],
      ['Mittens', 'Katzen-Wächterin', 'Miau~ Immer bereit, dich anzufeuern! 🐾'],
    ]),
  },
  {
    id: 'bmo',
    accent: '#10B981',
    stage: '#111917',
    texts: texts([
      ['Bit-01', 'Retro handheld buddy', 'Beep boop! Ready to build something fun!'],
      ['比特仔', '复古掌机伙伴', '嘀哔~ 比特仔准备好了，一起写点酷东西吧！'],
      ['比特仔', '復古掌機夥伴', '嘀嗶~ 比特仔準備好了，一起寫點酷東西吧！'],
      ['ビット君', 'レトロ携帯機の相棒', 'ピポパ！楽しいものを作ろう！'],
      ['비트군', '레트로 게임기 친구', '삐빅! 재미있는 걸 만들어 봐요!'],
      ['Bit-01', 'Compañero retro', '¡Bip bup! ¡A construir algo divertido!'],
      ['Bit-01', 'Copain rétro', 'Bip boup ! Prêt à créer un truc sympa !'],
      ['Bit-01', 'Retro-Kumpel', 'Piep piep! Lass uns was Cooles bauen!'],
    ]),
  },
  {
    id: 'fox',
    accent: '#EA4C00',
    stage: '#1B1411',
    texts: texts([
      ['Sparky', 'Maker fox', 'Catching bright ideas—ready to roll anytime 🔧'],
      ['暖焰狐', '创客狐', '创意点子捕捉中，随时出发 🔧'],
      ['暖焰狐', '創客狐', '創意點子捕捉中，隨時出發 🔧'],
      ['カルシファー', 'メイカー狐', 'アイデア捕獲中、いつでも出発 🔧'],
      ['불꽃요정', '메이커 여우', '반짝이는 아이디어 수집 중, 언제든 출발 🔧'],
      ['Sparky', 'Zorro inventor', 'Cazando ideas brillantes, listo para salir 🔧'],
      ['Sparky', 'Renard bricoleur', 'À l’affût des idées, prêt à partir 🔧'],
      ['Sparky', 'Bastler-Fuchs', 'Ideen im Anflug – jederzeit startklar 🔧'],
    ]),
  },
  {
    id: 'panda',
    accent: '#10B981',
    stage: '#131816',
    texts: texts([
      ['Mochi', 'Mindful desk panda', 'Stay focused and remember to take a water break 🎋'],
      ['糯米团', '专注陪伴熊猫', '保持专注，记得喝水休息一下 🎋'],
      ['糯米團', '專注陪伴熊貓', '保持專注，記得喝水休息一下 🎋'],
      ['モチ', 'マインドフルなパンダ', '集中して、水分補給も忘れずに 🎋'],
      ['모찌', '마음챙김 판다', '집중하고, 물 마시는 것도 잊지 마세요 🎋'],
      ['Mochi', 'Panda consciente', 'Concéntrate y recuerda beber agua 🎋'],
      ['Mochi', 'Panda zen', 'Reste concentré et pense à boire de l’eau 🎋'],
      ['Mochi', 'Achtsamer Panda', 'Bleib fokussiert und trink zwischendurch Wasser 🎋'],
    ]),
  },
];

export function builtinCompanion(id: string): BuiltinCompanion | undefined {
  return BUILTIN_COMPANIONS.find((c) => c.id === id);
}

/** Nickname, subtitle, greeting and default voice of a built-in companion in a language. */
export function companionTexts(id: BuiltinCompanionId, lang: unknown) {
  const info = companionLanguageInfo(lang);
  const companion = builtinCompanion(id) ?? BUILTIN_COMPANIONS[0];
  return { ...companion.texts[info.code], voice: info.defaultVoice };
}

/** The custom companion's texts before the user names it (Chinese in both scripts, English otherwise). */
export function customCompanionTexts(lang: unknown): { nickname: string; greeting: string } {
  const code = companionLanguageInfo(lang).code;
  if (code === 'zh-CN') return { nickname: '我的小伙伴', greeting: '很高兴认识你！随时陪伴在桌面 🌟' };
  if (code === 'zh-TW') return { nickname: '我的小夥伴', greeting: '很高興認識你！隨時陪伴在桌面 🌟' };
  return { nickname: 'My Companion', greeting: 'Nice to meet you! Always here on your desk 🌟' };
}

/**
 * The name of a language tag's language in `ui`, or null when the browser has
 * none. Private-use and variant subtags are left out ("en-gb-x-rp" is British
 * English): the browser names few of them and throws on some, and what it
 * would show is the raw subtag.
 */
export function spokenLanguage(tag: string, ui: string): string | null {
  const parts = tag.trim().replace(/_/g, '-').split('-');
  const cut = parts.findIndex((p) => p.toLowerCase() === 'x');
  const [lang = '', ...rest] = cut >= 0 ? parts.slice(0, cut) : parts;
  if (!/^[a-z]{2,3}$/i.test(lang)) return null;
  // Scripts Qaaa to Qabx are private use.
  const script = rest.find((p) => /^[a-pr-z][a-z]{3}$/i.test(p));
  const region = rest.find((p) => /^([a-z]{2}|\d{3})$/i.test(p));
  const candidates = [[lang, script, region], [lang, region], [lang]].map((c) => c.filter(Boolean).join('-'));
  let names: Intl.DisplayNames;
  try {
    names = new Intl.DisplayNames([ui], { type: 'language', fallback: 'none' });
  } catch {
    return null;
  }
  for (const candidate of candidates) {
    try {
      const name = names.of(candidate);
      if (name && name.toLowerCase() !== candidate.toLowerCase()) return name;
    } catch {
      // not a tag the browser takes: try the shorter one
    }
  }
  return null;
}

/** A language code (`en-US`, `zh_CN`, an espeak code such as `en-us`) in words in `ui`; the code when unknown. */
export function languageName(code: string, ui: string): string {
  return spokenLanguage(code, ui) ?? code;
}
