import { describe, expect, it } from "vitest";
import { splitName } from "../../../src/common/cut-name";

describe("names cut before their last part", () => {
  it.each([
    { name: "CamA/DCIM/100CANON/MVI_0005.MOV", separator: undefined, head: "CamA/DCIM/100CANON/", tail: "MVI_0005.MOV" },
    { name: "C:\\Shoot\\Day 2\\A001.MXF", separator: undefined, head: "C:\\Shoot\\Day 2\\", tail: "A001.MXF" },
    { name: "MVI_0005.MOV", separator: undefined, head: "", tail: "MVI_0005.MOV" },
    { name: "Sony ILCE-7M3 / CamB 2", separator: " / ", head: "Sony ILCE-7M3 / ", tail: "CamB 2" },
    { name: "ZOOM F6", separator: " / ", head: "", tail: "ZOOM F6" },
  ])("$name", ({ name, separator, head, tail }) => {
    expect(splitName(name, separator)).toEqual({ head, tail });
  });
});
