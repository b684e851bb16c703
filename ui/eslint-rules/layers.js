// @ts-check
// Keeps the UI's layers importing downward only. A file's layer is the first
// folder under ui/; an import is checked by the layer of the file it resolves
// to. Static files in assets/ may be imported from anywhere; files at the top
// of ui/ (the entry and the tool configs) sit above every layer.
//
// Test helpers (a `testing/` folder) and Node-only packages never reach
// shipped code: only tests and other test helpers may import them.
import path from "node:path";

/** Which layers each layer may import, besides itself and assets/. */
export const LAYERS = {
  platform: [],
  kit: [],
  data: ["platform"],
  account: ["data", "platform", "kit"],
  services: ["data", "platform", "kit"],
  examroom: ["data", "platform", "kit"],
  teaching: ["data", "platform", "kit", "account", "services", "examroom"],
  admin: ["data", "platform", "kit", "account", "services", "examroom"],
  director: ["data", "platform", "kit", "account", "services", "examroom"],
  family: ["data", "platform", "kit", "account", "services", "examroom"],
};

const EVERYWHERE = new Set(["assets"]);
const TEST_ONLY_PACKAGES = [
  /^better-sqlite3$/,
  /^node:/,
  /^vitest(\/|$)/,
  /^@testing-library\//,
];

/** @param {string} file */
function isTestCode(file) {
  return (
    /\.test\.[cm]?[jt]sx?$/.test(file) ||
    file.split(path.sep).includes("testing")
  );
}

/** @type {import("eslint").Rule.RuleModule} */
const rule = {
  meta: {
    type: "problem",
    docs: { description: "Imports follow the UI's layers: downward only." },
    schema: [
      {
        type: "object",
        properties: { root: { type: "string" } },
        required: ["root"],
        additionalProperties: false,
      },
    ],
    messages: {
      upward:
        "The {{from}} layer may not import from {{to}} (allowed: {{allowed}}).",
      entry: "The {{from}} layer may not import from the top of ui/.",
      testOnly: "Test helpers and '{{what}}' may only be imported by tests.",
    },
  },
  create(context) {
    const { root } = /** @type {{ root: string }} */ (context.options[0]);
    const file = context.filename;
    const relative = path.relative(root, file);
    if (relative.startsWith("..") || path.isAbsolute(relative)) return {};
    const segments = relative.split(path.sep);
    const layer = segments.length > 1 ? segments[0] : undefined;
    const allowed =
      layer !== undefined && Object.hasOwn(LAYERS, layer)
        ? /** @type {string[]} */ (
            LAYERS[/** @type {keyof typeof LAYERS} */ (layer)]
          )
        : undefined;
    const testCode = isTestCode(file);

    /** @param {import("estree").Node} node @param {string} source */
    function check(node, source) {
      if (!source.startsWith(".")) {
        if (
          !testCode &&
          allowed !== undefined &&
          TEST_ONLY_PACKAGES.some((re) => re.test(source))
        ) {
          context.report({
            node,
            messageId: "testOnly",
            data: { what: source },
          });
        }
        return;
      }
      const target = path.relative(
        root,
        path.resolve(path.dirname(file), source),
      );
      if (target.startsWith("..")) return;
      const targetSegments = target.split(path.sep);
      if (
        !testCode &&
        allowed !== undefined &&
        targetSegments.includes("testing")
      ) {
        context.report({ node, messageId: "testOnly", data: { what: source } });
        return;
      }
      if (allowed === undefined || layer === undefined) return;
      // "../platform" names the folder (its index), not a file at the top.
      const first = targetSegments[0] ?? "";
      const isFolder =
        targetSegments.length > 1 ||
        Object.hasOwn(LAYERS, first) ||
        EVERYWHERE.has(first);
      const targetLayer = isFolder ? first : undefined;
      if (targetLayer === undefined) {
        context.report({ node, messageId: "entry", data: { from: layer } });
        return;
      }
      if (
        targetLayer === layer ||
        EVERYWHERE.has(targetLayer) ||
        allowed.includes(targetLayer)
      ) {
        return;
      }
      context.report({
        node,
        messageId: "upward",
        data: {
          from: layer,
          to: targetLayer,
          allowed: allowed.join(", ") || "nothing",
        },
      });
    }

    /** @param {any} node */
    function fromSource(node) {
      const source = node.source;
      if (
        source &&
        source.type === "Literal" &&
        typeof source.value === "string"
      ) {
        check(node, source.value);
      }
    }

    return {
      ImportDeclaration: fromSource,
      ExportNamedDeclaration: fromSource,
      ExportAllDeclaration: fromSource,
      ImportExpression: fromSource,
    };
  },
};

export default rule;
