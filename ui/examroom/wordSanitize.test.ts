// @vitest-environment jsdom
import { describe, expect, it } from "vitest";

import { sanitizeWordHtml } from "./wordSanitize";

const PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==";

// Each payload with what must be left of it.
const PAYLOADS: readonly [string, string, string][] = [
  ["script", "<script>alert(1)</script><p>a</p>", "<p>a</p>"],
  ["split script tag", "<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)"],
  ["iframe", '<iframe srcdoc="<script>alert(1)</script>"></iframe>x', "x"],
  ["object and embed", '<object data="x.swf"></object><embed src="x">', ""],
  [
    "listed event attributes",
    '<p onclick="a()" onmouseover="b()" onfocus="c()" onblur="d()">t</p>',
    "<p>t</p>",
  ],
  [
    "other event attributes",
    '<p ondblclick="a()" onkeyup="b()">t</p>',
    "<p>t</p>",
  ],
  [
    "picture error handler",
    '<img src="x" onerror="alert(1)" onload="b()">',
    "<img>",
  ],
  ["javascript link", '<a href="javascript:alert(1)">go</a>', "<a>go</a>"],
  ["mixed case, blanks", '<a href="  JaVaScRiPt:alert(1)">go</a>', "<a>go</a>"],
  [
    "tab inside the scheme",
    '<a href="java&#x09;script:alert(1)">go</a>',
    "<a>go</a>",
  ],
  [
    "scheme as entities",
    '<a href="&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;:alert(1)">go</a>',
    "<a>go</a>",
  ],
  ["vbscript link", '<a href="vbscript:msgbox(1)">go</a>', "<a>go</a>"],
  [
    "data:text/html link",
    '<a href="data:text/html;base64,PHNjcmlwdD4=">go</a>',
    "<a>go</a>",
  ],
  ["data:image link", `<a href="${PNG}">go</a>`, "<a>go</a>"],
  ["relative link", '<a href="/exam/submit">go</a>', "<a>go</a>"],
  ["fragment link", '<a href="#top">go</a>', "<a>go</a>"],
  ["phone link", '<a href="tel:+2348000000">go</a>', "<a>go</a>"],
  ["javascript picture", '<img src="javascript:alert(1)">', "<img>"],
  ["data:text/html picture", '<img src="data:text/html,<b>x</b>">', "<img>"],
  ["file picture", '<img src="file:///etc/passwd">', "<img>"],
  ["relative picture", '<img src="diagram.png">', "<img>"],
  [
    "address on a tag that takes none",
    '<p src="https://x.test/a.png">p</p>',
    "<p>p</p>",
  ],
  ["svg onload", '<svg onload="alert(1)"><circle r="5"/></svg>', ""],
  [
    "svg link",
    '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>',
    "",
  ],
  [
    "math mutation",
    "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
    "",
  ],
  [
    "noscript mutation",
    '<noscript><p title="</noscript><img src=x onerror=alert(1)>">',
    "<p></p>",
  ],
  ["data attributes", '<p data-id="7" data-x="y">d</p>', "<p>d</p>"],
  [
    "attributes off the list",
    '<p title="t" id="i" name="n" aria-label="a">d</p>',
    "<p>d</p>",
  ],
  [
    "form and its fields, leaving the option's words",
    '<form action="https://x.test"><input name="a" value="b"><select><option>o</option></select></form>',
    "o",
  ],
  [
    "button and textarea leave only their words",
    "<button>go</button><textarea>t</textarea>",
    "got",
  ],
  [
    "page-level tags",
    '<base href="https://x.test/"><meta http-equiv="refresh" content="0"><link rel="stylesheet" href="x.css"><style>p{}</style>',
    "",
  ],
  ["details toggle", '<details open ontoggle="alert(1)">x</details>', "x"],
  [
    "style url()",
    '<span style="background:url(https://x.test/t.png)">s</span>',
    "<span>s</span>",
  ],
  [
    "style url() beside a colour",
    '<span style="color: #dc2626; background-image: url(x)">s</span>',
    '<span style="color: #dc2626">s</span>',
  ],
  [
    "style url with a blank",
    '<span style="background: url (x)">s</span>',
    "<span>s</span>",
  ],
  [
    "style image-set()",
    '<p style="background: image-set(&quot;x.png&quot; 1x)">s</p>',
    "<p>s</p>",
  ],
  [
    "style expression()",
    '<span style="width: expression(alert(1))">s</span>',
    "<span>s</span>",
  ],
  [
    "style escape",
    '<span style="background: u\\72l(x)">s</span>',
    "<span>s</span>",
  ],
  [
    "style comment",
    '<span style="background: u/**/rl(x)">s</span>',
    "<span>s</span>",
  ],
  [
    "style binding",
    '<span style="-moz-binding: x; behavior: y; color: red">s</span>',
    '<span style="color: red">s</span>',
  ],
  [
    "style import",
    "<span style=\"@import 'x.css'\">s</span>",
    "<span>s</span>",
  ],
];

// Markup the editor writes, or older documents hold, that must come out as it went in.
const KEPT: readonly [string, string][] = [
  [
    "table with spans and layout attributes",
    '<table border="1" cellpadding="2" cellspacing="0" width="100%"><thead><tr><th colspan="2">h</th></tr></thead><tbody><tr><td rowspan="2" align="center" valign="top">a</td><td>b</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table>',
  ],
  [
    "font with colour, size and face",
    '<font color="#dc2626" size="4" face="Georgia">f</font>',
  ],
  [
    "embedded picture",
    `<p><img src="${PNG}" alt="dot" width="10" height="10"></p>`,
  ],
  [
    "web picture",
    '<img src="https://files.example.org/chart.png" alt="chart">',
  ],
  [
    "web link",
    '<p><a href="https://example.org/a?b=1" target="_blank" rel="noopener noreferrer nofollow">site</a></p>',
  ],
  ["mail link", '<a href="mailto:office@school.test">mail</a>'],
  [
    "editor styles",
    '<p style="text-align: center"><span style="color: #2563eb; background-color: #fef9c3; font-family: Times New Roman; font-size: 14pt">t</span></p>',
  ],
  [
    "a semicolon inside quotes",
    "<span style=\"font-family: 'a;b', serif; color: red\">s</span>",
  ],
  [
    "every text tag",
    "<h1>1</h1><h2>2</h2><h3>3</h3><h4>4</h4><h5>5</h5><h6>6</h6><div><b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>s</s><strike>k</strike><del>d</del><sub>2</sub><sup>3</sup><code>c</code><br></div>",
  ],
  [
    "blocks and lists",
    '<blockquote><p>q</p></blockquote><pre><code class="language-js">x</code></pre><ul><li><p>a</p></li></ul><ol><li>b</li></ol><hr>',
  ],
];

describe("word processor HTML", () => {
  it.each(PAYLOADS)("removes %s", (_name, payload, left) => {
    expect(sanitizeWordHtml(payload)).toBe(left);
  });

  it.each(KEPT)("keeps %s", (_name, html) => {
    expect(sanitizeWordHtml(html)).toBe(html);
  });

  it("drops what the editor adds beyond the list and nothing else", () => {
    expect(
      sanitizeWordHtml(
        '<table style="min-width: 50px"><colgroup><col style="min-width: 25px"></colgroup><tbody><tr><th colspan="1" rowspan="1"><p>h</p></th></tr></tbody></table>',
      ),
    ).toBe(
      '<table style="min-width: 50px"><tbody><tr><th colspan="1" rowspan="1"><p>h</p></th></tr></tbody></table>',
    );
    expect(sanitizeWordHtml("")).toBe("");
    expect(sanitizeWordHtml(null)).toBe("");
  });
});
