import { describe, expect, it } from "vitest";
import {
  checkDestination,
  decideLinkClick,
  externalLinkFeatures,
  markdownPlainText,
  prepareMarkdownParsers,
  renderConversationMarkdown,
  renderSpecPreviewMarkdown,
} from "../src/view_model/markdown";

const forms = [
  ["conversation", renderConversationMarkdown],
  ["spec preview", renderSpecPreviewMarkdown],
] as const;

// Every start tag in the output with its attribute names; a tag whose attributes are not all
// well-formed `name="value"` pairs comes back with the name "malformed".
function tags(html: string): Array<{ name: string; attributes: string[] }> {
  return [...html.matchAll(/<([a-zA-Z][\w-]*)([^>]*)>/g)].map((match) => {
    const list = match[2].replace(/\s*\/$/, "");
    const attributes = [...list.matchAll(/\s+([a-z-]+)="([^"<>]*)"/gy)];
    const consumed = attributes.reduce((length, attribute) => length + attribute[0].length, 0);
    return {
      name: consumed === list.length ? match[1].toLowerCase() : "malformed",
      attributes: attributes.map((attribute) => attribute[1]),
    };
  });
}

function hrefs(html: string): string[] {
  return [...html.matchAll(/<a href="([^"]*)"/g)].map((match) => match[1]);
}

describe("raw HTML", () => {
  const cases: Array<[string, string, string]> = [
    ["inline tag", "<b>bold</b> text", "<p>&lt;b&gt;bold&lt;/b&gt; text</p>\n"],
    ["inline event handler", 'a <img src=x onerror="alert(1)"> b', "<p>a &lt;img src=x onerror=&quot;alert(1)&quot;&gt; b</p>\n"],
    ["block keeps its Markdown literal", "<div>\n*x*\n</div>", "&lt;div&gt;\n*x*\n&lt;/div&gt;"],
    ["script block", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
    ["comment", "<!-- hidden -->", "&lt;!-- hidden --&gt;"],
    ["inside a link's text", "[<i>x</i>](https://e.com)", '<p><a href="https://e.com">&lt;i&gt;x&lt;/i&gt;</a></p>\n'],
  ];
  for (const [formName, render] of forms) {
    it.each(cases)(`${formName}: %s is shown as typed`, (_name, markdown, html) => {
      expect(render(markdown)).toBe(html);
    });
  }

  const hostile = [
    '<iframe src="javascript:alert(1)"></iframe>',
    "<svg onload=alert(1)>\n\n<style>*{}</style>",
    '[x](javascript:alert(1) "t\\" onmouseover=\\"alert(1)")',
    '![x" onerror="alert(1)](x.png)',
    "<a href='javascript:alert(1)'>a</a> <form><input></form>",
    "```\"><script>\nx\n```",
    "| <b>h</b> |\n|---|\n| <td onclick=x> |",
    "> <details open ontoggle=alert(1)>\n> - [x] <input>",
  ];
  const allowed: Record<string, string[]> = {
    a: ["href", "title"],
    img: ["src", "alt", "title", "referrerpolicy"],
    input: ["type", "disabled", "checked"],
    code: ["class"],
    ol: ["start"],
    th: ["style"],
    td: ["style"],
  };
  const plain = "p h1 h2 h3 h4 h5 h6 blockquote ul li pre em strong del hr br table thead tbody tr".split(" ");
  for (const [formName, render] of forms) {
    it.each(hostile)(`${formName}: only Markdown's own elements and attributes come out of %j`, (markdown) => {
      for (const tag of tags(render(markdown))) {
        expect(Object.keys(allowed).concat(plain)).toContain(tag.name);
        for (const attribute of tag.attributes) expect(allowed[tag.name] ?? []).toContain(attribute);
      }
    });
  }
});

describe("destination policy", () => {
  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["HTTPS://example.com", "HTTPS://example.com"],
    ["hTTp://example.com", "hTTp://example.com"],
    ["mailto:team@example.com", "mailto:team@example.com"],
    ["MAILTO:team@example.com", "MAILTO:team@example.com"],
    ["ht\ttp://example.com", "http://example.com"],
    ["\u0001h\nt\rt\u007fps://example.com", "https://example.com"],
    ["  https://example.com \n", "https://example.com"],
    ["docs/guide.md", "docs/guide.md"],
    ["/absolute/path", "/absolute/path"],
    ["?page=2", "?page=2"],
    ["#section", "#section"],
    ["a/b:c", "a/b:c"],
    ["//example.com/x", "//example.com/x"],
    ["", ""],
  ])("allows %j as %j", (destination, cleaned) => {
    expect(checkDestination(destination)).toEqual({ allowed: true, destination: cleaned });
  });

  it.each([
    "javascript:alert(1)",
    "JavaScript:alert(1)",
    "java\tscript:alert(1)",
    "java\nscript:alert(1)",
    "java\u0000script:alert(1)",
    "\u0001javascript:alert(1)",
    "java\u007fscript:alert(1)",
    " javascript:alert(1)",
    "vbscript:msgbox(1)",
    "data:text/html,<script>alert(1)</script>",
    "file:///etc/passwd",
    "ftp://example.com",
    ":no-scheme",
    "https\u200b://example.com",
  ])("refuses %j", (destination) => {
    expect(checkDestination(destination)).toEqual({ allowed: false });
  });

  it.each([
    ["script scheme", "[x](javascript:alert(1))", ""],
    ["script scheme in capitals", "[x](JAVASCRIPT:alert(1))", ""],
    ["tab inside the scheme", "[x](<java\tscript:alert(1)>)", ""],
    ["entity-encoded tab", "[x](java&#9;script:alert(1))", ""],
    ["entity-encoded newline", "[x](java&#10;script:alert(1))", ""],
    ["entity-encoded letter", "[x](&#x6A;avascript:alert(1))", ""],
    ["entity-encoded colon", "[x](javascript&colon;alert(1))", ""],
    ["data URL", "[x](data:text/html;base64,PHNjcmlwdD4=)", ""],
    ["reference definition", "[x]\n\n[x]: javascript:alert(1)", ""],
    ["HTTPS in capitals", "[x](HTTPS://example.com)", "HTTPS://example.com"],
    ["tab inside an allowed scheme", "[x](<ht\ttp://example.com>)", "http://example.com"],
    ["mail link", "[x](mailto:team@example.com)", "mailto:team@example.com"],
    ["relative link", "[x](docs/guide.md)", "docs/guide.md"],
    ["space in a destination", "[x](<https://example.com/a b>)", "https://example.com/a%20b"],
  ])("%s: the link keeps its text and leads to %j", (_name, markdown, href) => {
    for (const [, render] of forms) {
      expect(render(markdown)).toContain(`<a href="${href}">x</a>`);
    }
  });

  it.each([
    ["<javascript:alert(1)>", "", "javascript:alert(1)"],
    ["<https://example.com>", "https://example.com", "https://example.com"],
    ["<team@example.com>", "mailto:team@example.com", "team@example.com"],
  ])("autolink %s leads to %j", (markdown, href, text) => {
    expect(renderConversationMarkdown(markdown)).toBe(`<p><a href="${href}">${text}</a></p>\n`);
  });
});

describe("extensions and forms", () => {
  it.each([
    ["ticked", "- [x] done", '<li><input type="checkbox" disabled="" checked="" /> done</li>'],
    ["ticked with a capital X", "- [X] done", '<li><input type="checkbox" disabled="" checked="" /> done</li>'],
    ["open", "- [ ] open", '<li><input type="checkbox" disabled="" /> open</li>'],
    ["in an ordered list", "1. [x] first", '<li><input type="checkbox" disabled="" checked="" /> first</li>'],
    ["box alone on its line", "- [ ]\n  next", '<li><input type="checkbox" disabled="" />\nnext</li>'],
    ["nested", "- a\n  - [x] b", '<li><input type="checkbox" disabled="" checked="" /> b</li>'],
  ])("task item %s", (_name, markdown, item) => {
    expect(renderConversationMarkdown(markdown)).toContain(item);
  });

  it.each([
    ["no space after the box", "- [x]done", "<li>[x]done</li>"],
    ["escaped bracket", "- \\[x] done", "<li>[x] done</li>"],
    ["outside a list", "[x] done", "<p>[x] done</p>"],
    ["other letter", "- [y] done", "<li>[y] done</li>"],
    ["not the first paragraph", "- a\n\n  [x] b", "<p>[x] b</p>"],
  ])("no task item when %s", (_name, markdown, fragment) => {
    const html = renderConversationMarkdown(markdown);
    expect(html).toContain(fragment);
    expect(html).not.toContain("<input");
  });

  it("writes table alignment as a style on every cell", () => {
    expect(renderConversationMarkdown("| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |")).toBe(
      [
        "<table>",
        "<thead>",
        "<tr>",
        '<th style="text-align: left">a</th>',
        '<th style="text-align: center">b</th>',
        '<th style="text-align: right">c</th>',
        "<th>d</th>",
        "</tr>",
        "</thead>",
        "<tbody>",
        "<tr>",
        '<td style="text-align: left">1</td>',
        '<td style="text-align: center">2</td>',
        '<td style="text-align: right">3</td>',
        "<td>4</td>",
        "</tr>",
        "</tbody>",
        "</table>",
        "",
      ].join("\n"),
    );
  });

  it.each([
    ["strikethrough", "a ~~gone~~ b", "<p>a <del>gone</del> b</p>\n"],
    ["single tilde stays literal", "a ~gone~ b", "<p>a ~gone~ b</p>\n"],
    ["ordered list from 3", "3. a\n4. b", '<ol start="3">\n<li>a</li>\n<li>b</li>\n</ol>\n'],
    ["fenced code with info", "```ts extra\nlet a = 1 < 2;\n```", '<pre><code class="language-ts">let a = 1 &lt; 2;\n</code></pre>\n'],
    ["indented code", "    x > y", "<pre><code>x &gt; y\n</code></pre>\n"],
    ["footnote stays literal", "Claim[^1].\n\n[^1]: The source of it.", "<p>Claim[^1].</p>\n<p>[^1]: The source of it.</p>\n"],
    ["no smart punctuation", "\"a\" -- b...", "<p>&quot;a&quot; -- b...</p>\n"],
    ["heading attributes stay literal", "# Title {#id}", "<h1>Title {#id}</h1>\n"],
    ["math stays literal", "$x^2$", "<p>$x^2$</p>\n"],
    ["hard break", "a  \nb", "<p>a<br />\nb</p>\n"],
  ])("%s", (_name, markdown, html) => {
    expect(renderConversationMarkdown(markdown)).toBe(html);
  });

  it.each([
    [
      "remote image with a title",
      '![a *b* `c`](https://example.com/i.png "T")',
      '<p><img src="https://example.com/i.png" alt="a b c" title="T" referrerpolicy="no-referrer" /></p>\n',
      "<p>[Image: a b c]</p>\n",
    ],
    [
      "refused source",
      "![x](javascript:alert(1))",
      '<p><img src="" alt="x" referrerpolicy="no-referrer" /></p>\n',
      "<p>[Image: x]</p>\n",
    ],
    [
      "markup in the alt text",
      "![<b>](pic.png)",
      '<p><img src="pic.png" alt="&lt;b&gt;" referrerpolicy="no-referrer" /></p>\n',
      "<p>[Image: &lt;b&gt;]</p>\n",
    ],
    [
      "inside a link",
      "[![logo](l.png)](https://example.com)",
      '<p><a href="https://example.com"><img src="l.png" alt="logo" referrerpolicy="no-referrer" /></a></p>\n',
      '<p><a href="https://example.com">[Image: logo]</a></p>\n',
    ],
  ])("image, %s", (_name, markdown, conversation, specPreview) => {
    expect(renderConversationMarkdown(markdown)).toBe(conversation);
    expect(renderSpecPreviewMarkdown(markdown)).toBe(specPreview);
  });

  it("keeps text nested 60 levels deep, and renders absurd nesting without failing", () => {
    const deep = `${"> ".repeat(30)}${"- ".repeat(30)}x\u0000y`;
    expect(renderConversationMarkdown(deep)).toContain("<li>x\ufffdy</li>");
    expect(markdownPlainText(deep)).toBe("x\ufffdy");
    const absurd = `${"> ".repeat(5000)}${"*[".repeat(5000)}x`;
    expect(typeof renderSpecPreviewMarkdown(absurd)).toBe("string");
    expect(typeof markdownPlainText(absurd)).toBe("string");
  });
});

describe("plain text of Markdown", () => {
  it.each([
    ["two paragraphs", "First answer.\n\nSecond part.", "First answer. Second part."],
    ["task items", "- [x] done\n- [ ] open", "[x] done [ ] open"],
    ["heading, emphasis and code", "# Title\n\nSome *bold* and `a  b`", "Title Some bold and a b"],
    ["inline raw HTML is dropped", "<b>bold</b> text", "bold text"],
    ["an HTML block is dropped", "<div>\nhidden\n</div>\n\nshown", "shown"],
    ["image alt text", "See ![the diagram](d.png).", "See the diagram."],
    ["links keep their text", "[docs](https://example.com) and <https://a--b.example>", "docs and https://a--b.example"],
    ["table cells", "| a | b |\n|---|---|\n| 1 | 2 |", "a b 1 2"],
    ["code block", "```\nx  =  1\n```\nafter", "x = 1 after"],
    ["hard break and rule", "a  \nb\n\n---\n\nc", "a b c"],
    ["block quote and list", "> quoted\n\n1. one\n2. two", "quoted one two"],
    ["smart punctuation", "\"Hi\" -- don't... ---", "\u201cHi\u201d \u2013 don\u2019t\u2026 \u2014"],
    ["escaped dashes stay", "a \\-\\- b", "a -- b"],
    ["Unicode white space", "a\u00a0\u00a0b\u3000c", "a b c"],
    ["empty", "", ""],
    ["only white space", " \n\n\t ", ""],
  ])("%s", (_name, markdown, text) => {
    expect(markdownPlainText(markdown)).toBe(text);
  });
});

describe("remembered plain texts", () => {
  it("gives each text its own words when asked again, after many others have pushed it out", () => {
    const texts = ["**Three** tiers", "Three  tiers", "- [x] Three tiers", "", `${"word ".repeat(5000)}*end*`];
    const first = texts.map(markdownPlainText);
    expect(first.slice(0, 4)).toEqual(["Three tiers", "Three tiers", "[x] Three tiers", ""]);
    for (let index = 0; index < 3000; index += 1) expect(markdownPlainText(`*n${index}* \\- ${index}`)).toBe(`n${index} - ${index}`);
    expect(texts.map(markdownPlainText)).toEqual(first);
    expect(markdownPlainText("*n7* \\- 7")).toBe("n7 - 7");
  });
});

describe("parsers made ahead", () => {
  it("schedules each parser's set-up once, in its own task, without changing what is rendered", () => {
    const before = renderConversationMarkdown("**a** [b](https://example.com)");
    const tasks: Array<() => void> = [];
    prepareMarkdownParsers((run) => tasks.push(run));
    expect(tasks).toHaveLength(2);
    prepareMarkdownParsers((run) => tasks.push(run));
    expect(tasks).toHaveLength(2);
    for (const run of tasks) run();
    expect(renderConversationMarkdown("**a** [b](https://example.com)")).toBe(before);
    expect(markdownPlainText("**a** -- b")).toBe("a \u2013 b");
  });
});

describe("link click decision", () => {
  it.each([
    ["https://example.com", "https://example.com"],
    ["HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"],
    ["mailto:team@example.com", "mailto:team@example.com"],
    ["MailTo:team@example.com", "MailTo:team@example.com"],
    ["   https://example.com", "https://example.com"],
    ["\u00a0\u2003\nhttps://example.com", "https://example.com"],
  ])("opens %j", (href, url) => {
    expect(decideLinkClick(href)).toEqual({ kind: "open", url });
  });

  it.each(["", "docs/guide.md", "#top", "//example.com", "javascript:alert(1)", "https:example.com", "ftp://example.com", "mailto"])(
    "takes over a click on %j and opens nothing",
    (href) => {
      expect(decideLinkClick(href)).toEqual({ kind: "ignore" });
    },
  );

  it("leaves a click outside any link alone", () => {
    expect(decideLinkClick(null)).toEqual({ kind: "pass" });
  });

  it("opens every link the renderer lets through, and nothing it refused", () => {
    const html = renderConversationMarkdown(
      "[a](HTTPS://e.com) [b](mailto:x@e.com) [c](javascript:x) [d](rel/path) [e](<ht\ttp://e.com>)",
    );
    expect(hrefs(html).map((href) => decideLinkClick(href).kind)).toEqual(["open", "open", "ignore", "ignore", "open"]);
  });
});

describe("external link features", () => {
  it.each([
    [true, ""],
    [false, "noopener"],
  ])("with the host %s: %j", (hostPresent, features) => {
    expect(externalLinkFeatures(hostPresent)).toBe(features);
  });
});
