// A store over one reducer: the latest state, dispatch, and subscribers told
// after every change.

import { sessionReducer } from "./session-reducer";
import { initialSessionState, type SessionAction, type SessionState } from "./session-state";

export interface Store<S, A> {
  getState(): S;
  dispatch(action: A): void;
  subscribe(listener: (state: S) => void): () => void;
}

export function createStore<S, A>(reducer: (state: S, action: A) => S, initial: S): Store<S, A> {
  let state = initial;
  const listeners = new Set<(state: S) => void>();
  return {
    getState: () => state,
    dispatch(action) {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener(state);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export type SessionStore = Store<SessionState, SessionAction>;

export function createSessionStore(initial: SessionState = initialSessionState): SessionStore {
  return createStore(sessionReducer, initial);
}
