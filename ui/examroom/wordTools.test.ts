import { describe, expect, it } from "vitest";

import {
  IMAGE_REFUSED,
  imageAddressChoice,
  LINK_REFUSED,
  linkAddressChoice,
  paletteColour,
} from "./wordTools";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("the address prompts", () => {
  it.each([
    ["", { action: "remove" }],
    ["   ", { action: "remove" }],
    [
      " https://example.org/a ",
      { action: "set", address: "https://example.org/a" },
    ],
    [
      "http://10.0.0.2/notes",
      { action: "set", address: "http://10.0.0.2/notes" },
    ],
    [
      "mailto:office@school.test",
      { action: "set", address: "mailto:office@school.test" },
    ],
    ["https://", { action: "refuse", message: LINK_REFUSED }],
    ["example.org", { action: "refuse", message: LINK_REFUSED }],
    ["javascript:alert(1)", { action: "refuse", message: LINK_REFUSED }],
    ["ftp://example.org", { action: "refuse", message: LINK_REFUSED }],
    [PNG, { action: "refuse", message: LINK_REFUSED }],
  ])("link %j", (typed, choice) => {
    expect(linkAddressChoice(typed)).toEqual(choice);
  });

  it.each([
    ["", { action: "remove" }],
    [
      "https://files.example.org/a.png",
      { action: "set", address: "https://files.example.org/a.png" },
    ],
    [PNG, { action: "set", address: PNG }],
    ["data:text/html,<b>x</b>", { action: "refuse", message: IMAGE_REFUSED }],
    ["mailto:office@school.test", { action: "refuse", message: IMAGE_REFUSED }],
    ["diagram.png", { action: "refuse", message: IMAGE_REFUSED }],
  ])("picture %j", (typed, choice) => {
    expect(imageAddressChoice(typed)).toEqual(choice);
  });
});

it.each([
  ["rgb(220, 38, 38)", "#dc2626"],
  ["rgb(254,249,195)", "#fef9c3"],
  ["#DC2626", "#dc2626"],
  ["red", "red"],
])("writes the colour %s as the palettes do", (colour, written) => {
  expect(paletteColour(colour)).toBe(written);
});
