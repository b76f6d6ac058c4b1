// The page's key-value storage (the webview's local storage), shared by the
// language runtime and the settings. Never throws: a storage that cannot be read
// answers nothing, a failed write is dropped.

export interface SafeStorage {
  get(key: string): string | undefined;
  set(key: string, value: string): void;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export const safeStorage: SafeStorage = {
  get(key) {
    try {
      const value = storage()?.getItem(key);
      return value === null || value === undefined ? undefined : value;
    } catch {
      return undefined;
    }
  },
  set(key, value) {
    try {
      storage()?.setItem(key, value);
    } catch {
      // storage disabled or full: the value holds until the page closes
    }
  },
};
