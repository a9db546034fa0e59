// The stages of one board as the core keeps them: the default ones until its answer is in (or when
// it fails), and a late answer for another board dropped. An edit made on this board before the
// core's answer came is newer than that answer: the answer is dropped too, so it cannot bring back
// a stage just removed.

import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { listTaskStages } from "../../core/commands";
import { defaultStages, readStages, type TaskStage } from "./taskRules";

export function useBoardStages(boardId: string): [TaskStage[], Dispatch<SetStateAction<TaskStage[]>>] {
  const [stages, setShown] = useState<TaskStage[]>(defaultStages);
  const edited = useRef(false);
  useEffect(() => {
    let alive = true;
    edited.current = false;
    setShown(defaultStages());
    listTaskStages(boardId).then(
      (answer) => {
        const read = readStages(answer);
        if (alive && !edited.current && read.length > 0) setShown(read);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [boardId]);
  const setStages = useCallback<Dispatch<SetStateAction<TaskStage[]>>>((next) => {
    edited.current = true;
    setShown(next);
  }, []);
  return [stages, setStages];
}
