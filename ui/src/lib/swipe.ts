// Swipe recognition for the main screen and its panels: a quick press-and-release that moved mostly
// along one axis far enough.

export type SwipeDirection = 'left' | 'right' | 'top' | 'bottom';

export interface SwipeOptions {
  /** A release this many milliseconds or later after the last press is no swipe. */
  timeframe?: number;
  /** The movement along the swipe's axis must exceed this many pixels. */
  minSwipeDistance?: number;
  onSwipe?: (direction: SwipeDirection) => void;
}

export const SWIPE_TIMEFRAME_MS = 300;
export const MIN_SWIPE_DISTANCE = 50;

/**
 * The direction of a gesture that moved dx, dy pixels in `elapsed` milliseconds, or null when it is
 * no swipe. An axis wins only with at least twice the movement of the other.
 */
export function swipeDirection(
  dx: number,
  dy: number,
  elapsed: number,
  timeframe = SWIPE_TIMEFRAME_MS,
  minSwipeDistance = MIN_SWIPE_DISTANCE,
): SwipeDirection | null {
  if (elapsed >= timeframe) {
    return null;
  }
  const ax = Math.abs(dx);
  const ay = Math.abs(dy);
  if (ax >= 2 * ay && ax > minSwipeDistance) {
    return dx > 0 ? 'right' : 'left';
  }
  if (ay >= 2 * ax && ay > minSwipeDistance) {
    return dy > 0 ? 'bottom' : 'top';
  }
  return null;
}

/** Svelte action: reports swipes on the element; the browser's own touch panning is turned off there. */
export function swipe(node: HTMLElement, options: SwipeOptions = {}) {
  let current = options;
  const pressed = new Set<number>();
  let start: { x: number; y: number; at: number } | undefined;

  node.style.touchAction = 'none';

  function down(event: PointerEvent) {
    pressed.add(event.pointerId);
    start = { x: event.clientX, y: event.clientY, at: event.timeStamp };
  }

  function up(event: PointerEvent) {
    pressed.delete(event.pointerId);
    if (pressed.size > 0 || start === undefined) {
      return;
    }
    const direction = swipeDirection(
      event.clientX - start.x,
      event.clientY - start.y,
      event.timeStamp - start.at,
      current.timeframe,
      current.minSwipeDistance,
    );
    start = undefined;
    if (direction !== null) {
      current.onSwipe?.(direction);
    }
  }

  function leave() {
    pressed.clear();
    start = undefined;
  }

  node.addEventListener('pointerdown', down);
  node.addEventListener('pointerup', up);
  node.addEventListener('pointerleave', leave);
  return {
    update(next: SwipeOptions) {
      current = next;
    },
    destroy() {
      node.removeEventListener('pointerdown', down);
      node.removeEventListener('pointerup', up);
      node.removeEventListener('pointerleave', leave);
    },
  };
}
