// What the page uses of the speech recognition interface (`SpeechRecognition`): the result lists,
// the error event, and a recognizer's events and controls. Captions, the standby listener and the
// dictation ear all speak it.

export interface SpeechAlternativeLike {
  transcript: string;
}
export interface SpeechResultLike {
  readonly length: number;
  isFinal: boolean;
  [index: number]: SpeechAlternativeLike;
}
export interface SpeechResultEventLike {
  resultIndex: number;
  results: { readonly length: number; [index: number]: SpeechResultLike };
}
export interface SpeechErrorEventLike {
  error: string;
}

/** A recognizer's events and controls. */
export interface RecognizerEvents {
  onresult: ((e: SpeechResultEventLike) => void) | null;
  onerror: ((e: SpeechErrorEventLike) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}

/** A recognizer's constructor; the desktop window's own local recognizer carries `vordaLocal`. */
export interface RecognizerConstructor<R> {
  new (): R;
  vordaLocal?: boolean;
}
