// Enter that confirms a text field. While an input method composes (Chinese, Japanese), Enter
// picks a candidate instead and must not commit; some web views report that only as key code 229.
export function isCommitEnter(event: { key: string; isComposing?: boolean; keyCode?: number; nativeEvent?: { isComposing?: boolean } }): boolean {
  const composing = event.isComposing || event.nativeEvent?.isComposing;
  return event.key === "Enter" && !composing && event.keyCode !== 229;
}
