/** The text a rejection shows to the user: a command's error text, or whatever was thrown. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message
  return String(error)
}
