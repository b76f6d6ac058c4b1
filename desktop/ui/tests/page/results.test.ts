// What the window tells after a drop and a sync, over the fake shell, in a
// left-to-right and the right-to-left and CJK languages: the results list by
// file (and a "worth a look" entry zooming the timeline to its clip), the
// time left during a sync, the lone-file note, a failure's own text, the
// stopped toast and the last project reopened. Screenshots go to
// test-results/views as results-<lang>-<what>.png. English and Hebrew here,
// Arabic and Japanese in results-ar-ja.test.ts, side by side.

import { describe, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import { resultsStory } from "../support/results-story";
import { dist } from "../support/views-shoot";

const suite = pageSuite(dist);

describe("what the window tells", () => {
  it.each(["en", "he"])("%s: results by file, time left, a lone file, a failure, a stop and the last project", (lang) => resultsStory(suite, lang));
});
