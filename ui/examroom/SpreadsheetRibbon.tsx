// The spreadsheet's ribbon: five tabs of commands, drawn with the word
// processor's ribbon pieces so the suite's editors look alike. The ribbon
// only names commands; the editor runs them. Buttons never take the focus
// from the grid or the cell being edited.
import {
  RibbonGroup as Group,
  RibbonSwatches as Swatches,
  RibbonTabs,
  RibbonTool as Tool,
} from "./RibbonParts";
import type { CellStyle, NumberFormat } from "./workbook";
import { QUICK_FORMULAS } from "./workbookOps";
import { TEXT_COLOURS, type Swatch } from "./wordTools";

// The ribbon's look is the word processor's; the glyphs are the question editor's.
import "./QuestionEditor.css";
import "./WordProcessor.css";

export const SHEET_RIBBON_TABS = [
  "Home",
  "Formulas",
  "Insert",
  "Data",
  "View",
] as const;
export type SheetRibbonTab = (typeof SHEET_RIBBON_TABS)[number];

export const SHEET_TEXT_COLOURS = TEXT_COLOURS;

export const SHEET_FILLS: readonly Swatch[] = [
  { name: "White", value: "#ffffff" },
  { name: "Slate", value: "#f1f5f9" },
  { name: "Yellow", value: "#fef9c3" },
  { name: "Green", value: "#dcfce7" },
  { name: "Blue", value: "#dbeafe" },
  { name: "Purple", value: "#f3e8ff" },
  { name: "Pink", value: "#fce7f3" },
  { name: "Orange", value: "#ffedd5" },
  { name: "Sky", value: "#e0f2fe" },
  { name: "Red", value: "#fee2e2" },
];

export const NUMBER_FORMATS: readonly {
  value: NumberFormat;
  label: string;
}[] = [
  { value: "", label: "Format" },
  { value: "0.00", label: "Decimal (0.00)" },
  { value: "#,##0", label: "Thousands (#,##0)" },
  { value: "currency", label: "Currency (₦)" },
  { value: "percent", label: "Percent (%)" },
];

export const CHART_SHOW = "Bar Chart (cols A & B)";
export const CHART_HIDE = "Hide Chart";

export function gridlinesText(on: boolean): string {
  return `Gridlines: ${on ? "ON" : "OFF"}`;
}

export function freezeRowsText(frozen: number): string {
  return frozen > 0
    ? `Frozen (${String(frozen)} rows) — Click to Unfreeze`
    : "Freeze Rows Here";
}

export function freezeColumnsText(frozen: number): string {
  return frozen > 0
    ? `Frozen (${String(frozen)} cols) — Click to Unfreeze`
    : "Freeze Columns Here";
}

/** Everything the ribbon can ask of the editor. */
export type PlainCommand =
  | "undo"
  | "redo"
  | "copy"
  | "cut"
  | "paste"
  | "autosum"
  | "insertRow"
  | "deleteRow"
  | "insertColumn"
  | "deleteColumn"
  | "chart"
  | "fillDown"
  | "fillRight"
  | "clearSheet"
  | "gridlines"
  | "freezeRows"
  | "freezeColumns";

export type SheetCommand =
  | { kind: PlainCommand }
  | { kind: "style"; patch: Partial<CellStyle> }
  | { kind: "formula"; name: string }
  | { kind: "sort"; direction: "asc" | "desc" };

/** What the ribbon shows about the current cell and the view. */
export interface SheetRibbonState {
  style: CellStyle;
  canUndo: boolean;
  canRedo: boolean;
  canPaste: boolean;
  hasRange: boolean;
  chart: boolean;
  gridlines: boolean;
  frozenRows: number;
  frozenCols: number;
}

interface RibbonProps {
  state: SheetRibbonState;
  readOnly: boolean;
  onCommand: (command: SheetCommand) => void;
}

export function SpreadsheetRibbon(props: RibbonProps) {
  return (
    <RibbonTabs
      tabs={SHEET_RIBBON_TABS}
      panel={(tab) => (
        <>
          {tab === "Home" ? <HomeTab {...props} /> : null}
          {tab === "Formulas" ? <FormulasTab {...props} /> : null}
          {tab === "Insert" ? <InsertTab {...props} /> : null}
          {tab === "Data" ? <DataTab {...props} /> : null}
          {tab === "View" ? <ViewTab {...props} /> : null}
        </>
      )}
    />
  );
}

function HomeTab({ state, readOnly, onCommand }: RibbonProps) {
  const off = readOnly;
  const style = state.style;
  const run = (kind: PlainCommand) => () => {
    onCommand({ kind });
  };
  const patch = (change: Partial<CellStyle>) => {
    onCommand({ kind: "style", patch: change });
  };
  return (
    <>
      <Group label="History">
        <Tool
          label="Undo"
          tooltip="Undo (Ctrl+Z)"
          disabled={off || !state.canUndo}
          onPress={run("undo")}
        >
          ↶
        </Tool>
        <Tool
          label="Redo"
          tooltip="Redo (Ctrl+Y)"
          disabled={off || !state.canRedo}
          onPress={run("redo")}
        >
          ↷
        </Tool>
      </Group>
      <Group label="Clipboard">
        <Tool label="Copy" tooltip="Copy (Ctrl+C)" onPress={run("copy")} />
        <Tool
          label="Cut"
          tooltip="Cut (Ctrl+X)"
          disabled={off}
          onPress={run("cut")}
        />
        <Tool
          label="Paste"
          tooltip="Paste (Ctrl+V)"
          disabled={off || !state.canPaste}
          onPress={run("paste")}
        />
      </Group>
      <Group label="Font">
        <Tool
          label="Bold"
          tooltip="Bold (Ctrl+B)"
          pressed={style.bold === true}
          disabled={off}
          onPress={() => {
            patch({ bold: style.bold !== true });
          }}
        >
          <span className="kv-qe-glyph kv-qe-glyph--bold">B</span>
        </Tool>
        <Tool
          label="Italic"
          tooltip="Italic (Ctrl+I)"
          pressed={style.italic === true}
          disabled={off}
          onPress={() => {
            patch({ italic: style.italic !== true });
          }}
        >
          <span className="kv-qe-glyph kv-qe-glyph--italic">I</span>
        </Tool>
        <Tool
          label="Underline"
          pressed={style.underline === true}
          disabled={off}
          onPress={() => {
            patch({ underline: style.underline !== true });
          }}
        >
          <span className="kv-qe-glyph kv-qe-glyph--underline">U</span>
        </Tool>
      </Group>
      <Group label="Alignment">
        {(
          [
            ["left", "Align Left", "⇤"],
            ["center", "Align Center", "↔"],
            ["right", "Align Right", "⇥"],
          ] as const
        ).map(([align, label, glyph]) => (
          <Tool
            key={align}
            label={label}
            pressed={style.align === align}
            disabled={off}
            onPress={() => {
              patch({ align });
            }}
          >
            {glyph}
          </Tool>
        ))}
      </Group>
      <Group label="Text Colour">
        <Swatches
          label="Text Colour"
          swatches={SHEET_TEXT_COLOURS}
          current={style.color}
          disabled={off}
          onPick={(color) => {
            patch({ color });
          }}
        />
      </Group>
      <Group label="Cell Fill">
        <Swatches
          label="Cell Fill"
          swatches={SHEET_FILLS}
          current={style.bgColor}
          disabled={off}
          onPick={(bgColor) => {
            patch({ bgColor });
          }}
        />
      </Group>
      <Group label="Number">
        <select
          className="kv-wp-select"
          aria-label="Number Format"
          title="Number Format"
          disabled={off}
          value={style.numberFormat ?? ""}
          onChange={(event) => {
            patch({ numberFormat: event.target.value as NumberFormat });
          }}
        >
          {NUMBER_FORMATS.map((format) => (
            <option key={format.value} value={format.value}>
              {format.label}
            </option>
          ))}
        </select>
        <Tool label="Σ Autosum" disabled={off} onPress={run("autosum")} />
      </Group>
    </>
  );
}

function FormulasTab({ readOnly, onCommand }: RibbonProps) {
  return (
    <Group label="Insert Formula">
      {QUICK_FORMULAS.map((name) => (
        <Tool
          key={name}
          label={name}
          tooltip={`=${name}(A1:A10)`}
          className="kv-wp-tool--mono"
          disabled={readOnly}
          onPress={() => {
            onCommand({ kind: "formula", name });
          }}
        />
      ))}
    </Group>
  );
}

function InsertTab({ state, readOnly, onCommand }: RibbonProps) {
  const run = (kind: PlainCommand) => () => {
    onCommand({ kind });
  };
  return (
    <>
      <Group label="Rows">
        <Tool
          label="Insert Row Above"
          disabled={readOnly}
          onPress={run("insertRow")}
        />
        <Tool
          label="Delete Row"
          disabled={readOnly}
          onPress={run("deleteRow")}
        />
      </Group>
      <Group label="Columns">
        <Tool
          label="Insert Column Left"
          disabled={readOnly}
          onPress={run("insertColumn")}
        />
        <Tool
          label="Delete Column"
          disabled={readOnly}
          onPress={run("deleteColumn")}
        />
      </Group>
      <Group label="Chart">
        <Tool
          label={state.chart ? CHART_HIDE : CHART_SHOW}
          pressed={state.chart}
          onPress={run("chart")}
        />
      </Group>
    </>
  );
}

function DataTab({ state, readOnly, onCommand }: RibbonProps) {
  const run = (kind: PlainCommand) => () => {
    onCommand({ kind });
  };
  return (
    <>
      <Group label="Fill">
        <Tool
          label="Fill Down (Ctrl+D)"
          disabled={readOnly || !state.hasRange}
          onPress={run("fillDown")}
        />
        <Tool
          label="Fill Right (Ctrl+R)"
          disabled={readOnly || !state.hasRange}
          onPress={run("fillRight")}
        />
      </Group>
      <Group label="Sort">
        <Tool
          label="Sort A→Z"
          disabled={readOnly}
          onPress={() => {
            onCommand({ kind: "sort", direction: "asc" });
          }}
        />
        <Tool
          label="Sort Z→A"
          disabled={readOnly}
          onPress={() => {
            onCommand({ kind: "sort", direction: "desc" });
          }}
        />
      </Group>
      <Group label="Sheet">
        <Tool
          label="Clear Sheet"
          disabled={readOnly}
          onPress={run("clearSheet")}
        />
      </Group>
    </>
  );
}

function ViewTab({ state, onCommand }: RibbonProps) {
  const run = (kind: PlainCommand) => () => {
    onCommand({ kind });
  };
  return (
    <>
      <Group label="Show">
        <Tool
          label={gridlinesText(state.gridlines)}
          pressed={state.gridlines}
          onPress={run("gridlines")}
        />
      </Group>
      <Group label="Freeze Panes">
        <Tool
          label={freezeRowsText(state.frozenRows)}
          pressed={state.frozenRows > 0}
          onPress={run("freezeRows")}
        />
        <Tool
          label={freezeColumnsText(state.frozenCols)}
          pressed={state.frozenCols > 0}
          onPress={run("freezeColumns")}
        />
      </Group>
    </>
  );
}
