// The stages of one board as the core keeps them: the default ones until its answer is in (or when
// it fails), and a late answer for another board dropped.

import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { listTaskStages } from "../../core/commands";
import { defaultStages, readStages, type TaskStage } from "./taskRules";

export function useBoardStages(boardId: string): [TaskStage[], Dispatch<SetStateAction<TaskStage[]>>] {
  const [stages, setStages] = useState<TaskStage[]>(defaultStages);
  useEffect(() => {
    let alive = true;
    setStages(defaultStages());
    listTaskStages(boardId).then(
      (answer) => {
        const read = readStages(answer);
        if (alive && read.length > 0) setStages(read);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [boardId]);
  return [stages, setStages];
}
