// Shared motion presets: every overlay enters and leaves the same way, and under the system's
// reduce-motion setting only fades.

export const kEaseOut = [0.23, 1, 0.32, 1] as const;
export const kStandardTransition = { duration: 0.18, ease: kEaseOut };
export const kPanelTransition = { duration: 0.34, ease: kEaseOut };
export const kReducedTransition = { duration: 0.12 };

const kRest = "translate3d(0, 0, 0) scale(1)";

export function overlayMotion(reduced: boolean, from: string, exitTo: string, rest: string = kRest) {
  return {
    initial: { opacity: 0, transform: reduced ? rest : from },
    animate: { opacity: 1, transform: rest },
    exit: { opacity: 0, transform: reduced ? rest : exitTo },
  };
}
