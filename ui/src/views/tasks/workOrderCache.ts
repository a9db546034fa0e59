// Work-order prompts by card key, filled by the board's warm-up and by the task modal; they live as
// long as the page.

const prompts = new Map<string, string>();

export function cachedPrompt(key: string): string | undefined {
  return prompts.get(key);
}

export function cachePrompt(key: string, prompt: string): void {
  if (prompt !== "") prompts.set(key, prompt);
}
