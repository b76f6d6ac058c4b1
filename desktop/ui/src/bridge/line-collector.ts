// Collects the lines of one engine run: the final result or error line, and
// the progress lines handed to an optional stage callback.

import { isResultLine, isStageLine, type EngineLine, type ResultLine, type StageLine } from "./engine-lines";

export class LineCollector {
  private lastResult: ResultLine | null = null;
  private lastError: EngineLine | null = null;

  constructor(private readonly onStage?: (line: StageLine) => void) {}

  /** The last line with `result: true`, or null; its command's guard reads it further. */
  get result(): ResultLine | null {
    return this.lastResult;
  }

  /** The last line with an `error` key and no `result` key, or null. */
  get error(): EngineLine | null {
    return this.lastError;
  }

  readonly onLine = (line: EngineLine): void => {
    if (isResultLine(line)) this.lastResult = line;
    else if ("error" in line) this.lastError = line;
    else if (isStageLine(line)) this.onStage?.(line);
  };
}
