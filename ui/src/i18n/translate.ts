import { dictionaries, type Dictionary } from "./dictionary";
import { kDefaultLang } from "./languages";

export type TranslateValues = Record<string, string | number | boolean | null | undefined>;
// `lang` names the language a translator speaks, where it was made for one.
export type Translate = ((key: string, values?: TranslateValues) => string) & { readonly lang?: string };

// A value that ends its own sentence, and the full stop a text puts after a value.
const kEndsSentence = /[.。!?！？]$/;
const kFullStop = /^[.。]/;

// Fills every "{name}" that has a value; placeholders without one stay visible, which shows a
// missing value plainly instead of hiding it. A value that ends its sentence (a reason told as
// one, "… then retry.") takes the place of the full stop the text puts after it, which would
// otherwise read twice ("retry.. Do not format").
export function fillPlaceholders(text: string, values?: TranslateValues): string {
  if (!values) return text;
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    if (value === undefined) continue;
    const filled = String(value);
    const pieces = out.split(`{${name}}`);
    out = pieces.reduce((joined, piece) =>
      joined + filled + (kEndsSentence.test(filled) && kFullStop.test(piece) ? piece.slice(1) : piece),
    );
  }
  return out;
}

export function lookup(lang: string, key: string, all: Record<string, Dictionary> = dictionaries): string {
  return all[lang]?.[key] ?? all[kDefaultLang]?.[key] ?? key;
}

// A count in {n} picks the key's grammatical form for that number where the language has one
// ("key.one" for English's singular); languages without plural forms share one text.
function pluralKey(lang: string, key: string, values: TranslateValues | undefined, all: Record<string, Dictionary>): string {
  const n = values?.n;
  if (typeof n !== "number" || !Number.isFinite(n)) return key;
  let category: string;
  try {
    category = new Intl.PluralRules(lang).select(n);
  } catch {
    return key;
  }
  const form = `${key}.${category}`;
  return all[lang]?.[form] !== undefined ? form : key;
}

export function translatorFor(lang: string, all: Record<string, Dictionary> = dictionaries): Translate {
  const translate = (key: string, values?: TranslateValues) =>
    fillPlaceholders(lookup(lang, pluralKey(lang, key, values, all), all), values);
  return Object.assign(translate, { lang });
}
