// Collects the lines of one engine run: the final result or error line, and
// the progress lines handed to an optional stage callback.

export type EngineLine = Record<string, unknown>;

export class LineCollector {
  private lastResult: EngineLine | null = null;
  private lastError: EngineLine | null = null;

  constructor(private readonly onStage?: (line: EngineLine) => void) {}

  /** The last line with a `result` key, or null. */
  get result(): EngineLine | null {
    return this.lastResult;
  }

  /** The last line with an `error` key and no `result` key, or null. */
  get error(): EngineLine | null {
    return this.lastError;
  }

  readonly onLine = (line: EngineLine): void => {
    if ("result" in line) this.lastResult = line;
    else if ("error" in line) this.lastError = line;
    else if ("stage" in line) this.onStage?.(line);
  };
}
