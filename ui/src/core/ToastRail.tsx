import { clearToast, useToasts } from "./toasts";

/** Shows the current toasts, oldest first; renders nothing when there are none. */
export function ToastRail() {
  const toasts = useToasts();
  if (toasts.length === 0) return null;
  return (
    <div className="toast-rail" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.subsystem} className={`toast toast-${t.tone}${t.detail ? " has-detail" : ""}`} data-channel={t.subsystem}>
          <div className="toast-body">
            <span className="toast-text">{t.text}</span>
            {t.detail ? <pre className="toast-detail">{t.detail}</pre> : null}
          </div>
          <button
            type="button"
            className="toast-close"
            aria-label={`Dismiss ${t.subsystem} message`}
            onClick={() => clearToast(t.subsystem)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
