// Markdown as the interface shows it: the parser's configuration, the filters between parsing
// and HTML, the destination policy for links and images, the plain-text form, and what a click
// on a rendered link does. Everything here is pure; components/markdown.tsx puts it on the page.

import MarkdownIt from "markdown-it";
import type { RendererRule, StateCore, Token } from "markdown-it";

export const kMarkdownClass = "qv-md text-sm leading-relaxed text-foreground/90";
export const kSpecPreviewSlot = "spec-markdown-preview";

// ---------------------------------------------------------------------------------------------
// Destination policy

export type DestinationVerdict = { allowed: true; destination: string } | { allowed: false };

const kAllowedSchemes = new Set(["http", "https", "mailto"]);

// Schemes are compared without regard to ASCII case only: no other letter folds into one.
function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (letter) => String.fromCharCode(letter.charCodeAt(0) + 32));
}

// Code points below 32, and 127: a browser drops tabs and newlines inside a URL, so they could
// otherwise split a scheme the check below would refuse.
const kControlCharacters = /[\u0000-\u001f\u007f]/g;

export function checkDestination(destination: string): DestinationVerdict {
  const cleaned = destination.replace(kControlCharacters, "").trim();
  const delimiter = cleaned.search(/[:/?#]/);
  if (delimiter < 0 || cleaned[delimiter] !== ":") return { allowed: true, destination: cleaned };
  const scheme = asciiLower(cleaned.slice(0, delimiter));
  return kAllowedSchemes.has(scheme) ? { allowed: true, destination: cleaned } : { allowed: false };
}

// ---------------------------------------------------------------------------------------------
// Parser configuration

type Form = "conversation" | "specPreview" | "plainText";

const kTaskMarker = "task_list_marker";
const kTaskMarkerPattern = /^\[([ xX])\]/;

// A list item whose first paragraph opens with "[ ]" or "[x]" followed by white space (or the
// end of its line) is a task item; the box becomes a marker token and leaves the text. Runs
// before escapes are joined into text, so an escaped "\[x]" stays literal.
function taskListRule(state: StateCore): void {
  const tokens = state.tokens;
  for (let index = 2; index < tokens.length; index += 1) {
    const inline = tokens[index];
    if (inline.type !== "inline" || tokens[index - 1].type !== "paragraph_open") continue;
    if (tokens[index - 2].type !== "list_item_open") continue;
    const children = inline.children ?? [];
    const first = children[0];
    if (first === undefined || first.type !== "text") continue;
    const match = kTaskMarkerPattern.exec(first.content);
    if (match === null) continue;
    const rest = first.content.slice(match[0].length);
    const next = children[1];
    const endsLine = rest === "" && (next?.type === "softbreak" || next?.type === "hardbreak");
    if (!endsLine && !/^[ \t]/.test(rest)) continue;
    const marker = new state.Token(kTaskMarker, "input", 0);
    marker.meta = { checked: match[1] !== " " };
    first.content = rest;
    children.unshift(marker);
  }
}

// The cells' alignment as a style with a space after the colon.
function tableAlignmentRule(state: StateCore): void {
  for (const token of state.tokens) {
    if (token.type !== "th_open" && token.type !== "td_open") continue;
    const style = token.attrGet("style");
    const match = style === null ? null : /^text-align:\s*(left|center|right)$/.exec(style);
    if (match !== null) token.attrSet("style", `text-align: ${match[1]}`);
  }
}

function dashes(count: number): string {
  let em: number;
  let en: number;
  if (count % 3 === 0) [em, en] = [count / 3, 0];
  else if (count % 2 === 0) [em, en] = [0, count / 2];
  else if (count % 3 === 2) [em, en] = [(count - 2) / 3, 1];
  else [em, en] = [(count - 4) / 3, 2];
  return "\u2014".repeat(em) + "\u2013".repeat(en);
}

// Dashes and ellipses of smart punctuation; the parser's own quote rule does the quotes. Text
// of autolinks is a URL and stays as written.
function smartPunctuationRule(state: StateCore): void {
  for (const block of state.tokens) {
    if (block.type !== "inline") continue;
    let insideAutolink = 0;
    for (const token of block.children ?? []) {
      if (token.type === "link_open" && token.info === "auto") insideAutolink += 1;
      else if (token.type === "link_close" && token.info === "auto") insideAutolink -= 1;
      else if (token.type === "text" && insideAutolink === 0) {
        token.content = token.content.replace(/\.\.\./g, "\u2026").replace(/-{2,}/g, (run) => dashes(run.length));
      }
    }
  }
}

// The alt text of an image: its text with the markup taken off.
function altText(children: readonly Token[]): string {
  let text = "";
  for (const token of children) {
    switch (token.type) {
      case "text":
      case "text_special":
      case "code_inline":
      case "html_inline":
        text += token.content;
        break;
      case "softbreak":
      case "hardbreak":
        text += " ";
        break;
      case "image":
        text += altText(token.children ?? []);
        break;
      default:
        break;
    }
  }
  return text;
}

function createParser(form: Form): MarkdownIt {
  // Nesting deeper than the preset's 20 levels would drop the rest of the text; 100 is the
  // parser's usual bound against deep recursion. The option is missing from its type declarations.
  const limits = { maxNesting: 100 };
  const md = new MarkdownIt("commonmark", { ...limits, typographer: form === "plainText" });
  md.enable(["table", "strikethrough"]);
  if (form === "plainText") md.enable("smartquotes");

  // A refused destination becomes "" here, before the parser's own check, which would otherwise
  // leave the link as literal text.
  const normalize = md.normalizeLink.bind(md);
  md.normalizeLink = (url: string): string => {
    const verdict = checkDestination(url);
    return verdict.allowed ? normalize(verdict.destination) : "";
  };

  md.core.ruler.after("inline", "task_lists", taskListRule);
  md.core.ruler.push("table_alignment", tableAlignmentRule);
  if (form === "plainText") md.core.ruler.after("inline", "smart_punctuation", smartPunctuationRule);

  const rules = md.renderer.rules;
  const escape = md.utils.escapeHtml;
  const rawAsText: RendererRule = (tokens, index) => escape(tokens[index].content);
  rules.html_block = rawAsText;
  rules.html_inline = rawAsText;
  rules.s_open = () => "<del>";
  rules.s_close = () => "</del>";
  rules[kTaskMarker] = (tokens, index) =>
    `<input type="checkbox" disabled=""${tokens[index].meta?.checked === true ? ' checked=""' : ""} />`;
  rules.image =
    form === "specPreview"
      ? (tokens, index) => escape(`[Image: ${altText(tokens[index].children ?? [])}]`)
      : (tokens, index) => {
          const token = tokens[index];
          const title = token.attrGet("title");
          const titleAttribute = title ? ` title="${escape(title)}"` : "";
          return (
            `<img src="${escape(token.attrGet("src") ?? "")}" alt="${escape(altText(token.children ?? []))}"` +
            `${titleAttribute} referrerpolicy="no-referrer" />`
          );
        };
  return md;
}

const parsers = new Map<Form, MarkdownIt>();

function parser(form: Form): MarkdownIt {
  let md = parsers.get(form);
  if (md === undefined) {
    md = createParser(form);
    parsers.set(form, md);
  }
  return md;
}

// Making a parser, and its first text, cost more than rendering most texts: markdown-it compiles
// its link finder's patterns even though links are never detected here, and its rules run slowly
// until the engine has compiled them. The page has the parsers its Grilling views use made and
// run once ahead, one per task, rather than in the task that renders their first texts.
const kWarmUpText = "# a\n\n**b** *c* `d` [e](https://example.com/f) -- g...\n\n- [x] h\n\n> i\n\n```\nj\n```\n";
let prepared = false;

export function prepareMarkdownParsers(schedule: (run: () => void) => void = (run) => void setTimeout(run, 0)): void {
  if (prepared) return;
  prepared = true;
  for (const form of ["conversation", "plainText"] as const) schedule(() => void parser(form).render(kWarmUpText));
}

// Rendering is not expected to throw; if the parser ever does, the text is still shown, escaped.
function renderHtml(form: Form, text: string): string {
  const md = parser(form);
  try {
    return md.render(text);
  } catch {
    return `<p>${md.utils.escapeHtml(text)}</p>`;
  }
}

export function renderConversationMarkdown(text: string): string {
  return renderHtml("conversation", text);
}

export function renderSpecPreviewMarkdown(text: string): string {
  return renderHtml("specPreview", text);
}

// ---------------------------------------------------------------------------------------------
// Plain text

// Unicode White_Space.
const kWhiteSpace = /[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/;
const kLeadingWhiteSpace = new RegExp(`^(?:${kWhiteSpace.source})`);

function inlinePlainText(children: readonly Token[]): string {
  let text = "";
  for (const token of children) {
    switch (token.type) {
      case "text":
      case "text_special":
      case "code_inline":
        text += token.content;
        break;
      case "softbreak":
      case "hardbreak":
        text += " ";
        break;
      case "image":
        text += inlinePlainText(token.children ?? []);
        break;
      case kTaskMarker:
        text += token.meta?.checked === true ? "[x] " : "[ ] ";
        break;
      default:
        break;
    }
  }
  return text;
}

function blocksPlainText(tokens: readonly Token[]): string {
  let text = "";
  for (const token of tokens) {
    switch (token.type) {
      case "inline":
        text += inlinePlainText(token.children ?? []);
        break;
      case "code_block":
      case "fence":
        text += `${token.content} `;
        break;
      case "html_block":
      case "hr":
        text += " ";
        break;
      default:
        if (token.nesting === -1) text += " ";
        break;
    }
  }
  return text;
}

// Previews ask again for the texts they showed whenever their rows are made anew; the last texts
// asked for are kept, up to a bound, unless they are long.
const kPlainTextCacheSize = 1024;
const kPlainTextCacheTextLength = 16_384;
const plainTexts = new Map<string, string>();

// One line of words for previews and accessible labels.
export function markdownPlainText(text: string): string {
  const known = plainTexts.get(text);
  if (known !== undefined) {
    plainTexts.delete(text);
    plainTexts.set(text, known);
    return known;
  }
  const plain = computePlainText(text);
  if (text.length > kPlainTextCacheTextLength) return plain;
  if (plainTexts.size >= kPlainTextCacheSize) plainTexts.delete(plainTexts.keys().next().value!);
  plainTexts.set(text, plain);
  return plain;
}

function computePlainText(text: string): string {
  let flat: string;
  try {
    const md = parser("plainText");
    flat = blocksPlainText(md.parse(text, {}));
  } catch {
    flat = text;
  }
  return flat.split(kWhiteSpace).filter((word) => word !== "").join(" ");
}

// ---------------------------------------------------------------------------------------------
// Link clicks

export const kExternalLinkTarget = "_blank";

// The desktop window hands every new window to the system browser and never makes one, so no
// page ever holds an opener there; a plain browser would, so it is told not to.
export function externalLinkFeatures(hostPresent: boolean): string {
  return hostPresent ? "" : "noopener";
}

// "pass": the click is not on a rendered link and is left alone. "ignore": the click is taken
// over and nothing opens. "open": taken over, and the URL goes outside the window.
export type LinkClickDecision = { kind: "pass" } | { kind: "ignore" } | { kind: "open"; url: string };

const kOpenablePrefixes = ["http://", "https://", "mailto:"];

// `href` is the "href" attribute of the closest link around the click's target inside the
// rendered element, or null when there is no such link.
export function decideLinkClick(href: string | null): LinkClickDecision {
  if (href === null) return { kind: "pass" };
  const url = href.replace(kLeadingWhiteSpace, "");
  const start = asciiLower(url.slice(0, 8));
  return kOpenablePrefixes.some((prefix) => start.startsWith(prefix)) ? { kind: "open", url } : { kind: "ignore" };
}
