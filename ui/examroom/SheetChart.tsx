// The bar chart of the sheet's first rows (labels in column A, values in
// column B), drawn by the charting library on a 0–100 % axis. The bars are
// also listed as text for screen readers.
import {
  BarController,
  BarElement,
  CategoryScale,
  Chart,
  LinearScale,
} from "chart.js";
import { useEffect, useRef } from "react";

import { useThemeMode, type ThemeMode } from "../kit";
import type { ChartBar } from "./workbookOps";

Chart.register(BarController, BarElement, CategoryScale, LinearScale);

interface ChartColours {
  bar: string;
  text: string;
  grid: string;
}

/** The theme's colours, read from its tokens (the canvas cannot use CSS variables). */
function themeColours(mode: ThemeMode): ChartColours {
  const css = getComputedStyle(document.documentElement);
  const token = (name: string, fallback: string) => {
    const value = css.getPropertyValue(name).trim();
    return value === "" ? fallback : value;
  };
  const neon = mode === "neon-dark";
  return {
    bar: token(neon ? "--secondary-color" : "--primary-color", "#2563eb"),
    text: token("--text-muted", "#475569"),
    grid: token("--border-color", "#e2e8f0"),
  };
}

type BarChart = Chart<"bar", number[], string>;

function paint(chart: BarChart, bars: readonly ChartBar[], mode: ThemeMode) {
  const colours = themeColours(mode);
  chart.data.labels = bars.map((bar) => bar.label);
  const dataset = chart.data.datasets[0];
  if (dataset !== undefined) {
    dataset.data = bars.map((bar) => bar.heightPercent);
    dataset.backgroundColor = colours.bar;
  }
  const { x, y } = chart.options.scales ?? {};
  if (x?.ticks !== undefined) x.ticks.color = colours.text;
  if (y?.ticks !== undefined) y.ticks.color = colours.text;
  if (y?.grid !== undefined) y.grid.color = colours.grid;
  chart.update();
}

export function SheetChart({ bars }: { bars: readonly ChartBar[] }) {
  const [mode] = useThemeMode();
  const canvas = useRef<HTMLCanvasElement>(null);
  const chart = useRef<BarChart | null>(null);
  const latest = useRef({ bars, mode });

  useEffect(() => {
    latest.current = { bars, mode };
    if (chart.current !== null) paint(chart.current, bars, mode);
  }, [bars, mode]);

  useEffect(() => {
    const context = canvas.current?.getContext("2d") ?? null;
    if (context === null) return;
    const created: BarChart = new Chart(context, {
      type: "bar",
      data: { labels: [], datasets: [{ data: [], borderRadius: 3 }] },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        animation: false,
        scales: {
          x: { grid: { display: false }, ticks: {} },
          y: {
            min: 0,
            max: 100,
            ticks: { callback: (value) => `${String(value)}%` },
            grid: {},
          },
        },
      },
    });
    chart.current = created;
    paint(created, latest.current.bars, latest.current.mode);
    return () => {
      created.destroy();
      chart.current = null;
    };
  }, []);

  return (
    <figure
      className="kv-sheet-chart"
      aria-label="Bar chart of columns A and B"
    >
      <figcaption className="kv-sheet-chart__title">
        Bar Chart (cols A &amp; B)
      </figcaption>
      <div className="kv-sheet-chart__canvas">
        <canvas ref={canvas} role="img" aria-hidden="true" />
      </div>
      <ul className="visually-hidden" aria-label="Chart bars">
        {bars.map((bar, index) => (
          <li key={index} data-height={bar.heightPercent}>
            {`${bar.label}: ${String(bar.value)}`}
          </li>
        ))}
      </ul>
    </figure>
  );
}
