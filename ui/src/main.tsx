import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./theme/fonts.css";
import "./theme/tokens.css";
import "./theme/base.css";
import "./theme/frame.css";
import { hookPageFailures } from "./core/diagnostics";
import { Frame } from "./shell/Frame";

hookPageFailures();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Frame />
  </StrictMode>,
);
