// The bird in one of its four poses: the pose's drawing inserted as markup, so that the style
// sheet and the beak follower reach its parts by class name.
import type { Ref } from "preact";
import listening from "../art/bird-listening.svg?raw";
import transcribing from "../art/bird-transcribing.svg?raw";
import error from "../art/bird-error.svg?raw";
import firstRun from "../art/bird-first-run.svg?raw";

export type Pose = "listening" | "transcribing" | "error" | "firstRun";

const DRAWINGS: Record<Pose, string> = { listening, transcribing, error, firstRun };

export function Bird({
  pose,
  birdRef,
  className,
}: {
  pose: Pose;
  birdRef?: Ref<HTMLSpanElement>;
  className?: string;
}) {
  return (
    <span
      ref={birdRef}
      class={className ? `quessel ${className}` : "quessel"}
      data-pose={pose}
      aria-hidden="true"
      dangerouslySetInnerHTML={{ __html: DRAWINGS[pose] }}
    />
  );
}
