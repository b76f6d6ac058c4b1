// What the window tells after a drop and a sync, in Arabic and Japanese (the
// story and the other languages: results.test.ts).

import { describe, it } from "vitest";
import { pageSuite } from "../support/page-suite";
import { resultsStory } from "../support/results-story";
import { dist } from "../support/views-shoot";

const suite = pageSuite(dist);

describe("what the window tells", () => {
  it.each(["ar", "ja"])("%s: results by file, time left, a lone file, a failure, a stop and the last project", (lang) => resultsStory(suite, lang));
});
