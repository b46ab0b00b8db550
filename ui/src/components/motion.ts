// Shared motion presets: every overlay enters and leaves the same way, and under the system's
// reduce-motion setting only fades.

export const kEaseOut = [0.23, 1, 0.32, 1] as const;
export const kStandardTransition = { duration: 0.18, ease: kEaseOut };
export const kPanelTransition = { duration: 0.34, ease: kEaseOut };
export const kReducedTransition = { duration: 0.12 };

// Every length carries its unit and the resting transform lists the same functions as the moving
// ones: Motion mixes the two strings part by part, and a bare "0" at rest would make every frame
// a unitless length the browser refuses as a keyframe.
const kRest = "translate3d(0px, 0px, 0px) scale(1)";

export function overlayMotion(reduced: boolean, from: string, exitTo: string, rest: string = kRest) {
  return {
    initial: { opacity: 0, transform: reduced ? rest : from },
    animate: { opacity: 1, transform: rest },
    exit: { opacity: 0, transform: reduced ? rest : exitTo },
  };
}
