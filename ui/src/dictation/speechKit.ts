// The page's shared recognizer functions and microphone constraints, as dictation uses them.

import { micConstraints } from "../live/audio";
import { configureRecognizer, discardRecognizer, installSpeechPack, pickAlternative, speechRecognizerClass } from "../live/speech";
import type { DictationKit } from "./hotkey";

export const dictationKit = {
  speechRecognizerClass,
  configureRecognizer,
  installSpeechPack,
  pickAlternative,
  discardRecognizer,
  micConstraints,
} as unknown as DictationKit;
