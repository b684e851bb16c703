// The update screen: a modal dialog mounted once at the root of the page. It
// opens when the shell asks for an update check, offers a newer release,
// follows the installer download in the host with pause, resume and cancel,
// and moves to a floating status button while a download runs in the
// background.
import {
  useEffect,
  useId,
  useRef,
  useSyncExternalStore,
  type KeyboardEvent,
} from "react";

import {
  CloseIcon,
  handleDialogKeys,
  LogoMark,
  Spinner,
  useDialogFocus,
} from "../kit";
import {
  availableTitle,
  clampPercent,
  formatSize,
  installedLine,
  mainButtonText,
  minimizedText,
  platformChoices,
  progressLabel,
  progressRate,
  releaseText,
  UPDATE_TEXTS as T,
  upToDateText,
  type UpdateFacts,
} from "./updateRules";
import {
  updateService,
  type UpdateService,
  type UpdateState,
} from "./updateService";

import "./UpdateScreen.css";

export interface UpdateScreenProps {
  service?: UpdateService;
}

function useUpdateState(service: UpdateService): UpdateState {
  return useSyncExternalStore(
    service.subscribe,
    service.getSnapshot,
    service.getSnapshot,
  );
}

function ProgressBlock({
  state,
  facts,
  service,
}: {
  state: UpdateState;
  facts: UpdateFacts;
  service: UpdateService;
}) {
  const progress = state.progress;
  if (progress === null) return null;
  const percent = clampPercent(progress.percent);
  const label = progressLabel(progress.stage);
  const canControl = progress.stage === "downloading" || facts.paused;
  return (
    <section
      className="kv-update__progress"
      aria-label={label}
      data-stage={progress.stage}
    >
      <div className="kv-update__progress-head">
        <span className="kv-update__progress-label">{label}</span>
        <span className="kv-update__progress-percent">
          {`${String(percent)}% (${formatSize(progress.downloadedBytes)})`}
        </span>
      </div>
      <div
        className="kv-update__bar"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <span
          className={`kv-update__bar-fill${facts.paused ? " kv-update__bar-fill--paused" : ""}`}
          style={{ width: `${String(percent)}%` }}
        />
      </div>
      <div className="kv-update__progress-foot">
        <span className="kv-update__progress-bytes">
          {progress.totalBytes > 0
            ? `${formatSize(progress.downloadedBytes)} / ${formatSize(progress.totalBytes)}`
            : ""}
        </span>
        <span className="kv-update__progress-rate" data-testid="update-rate">
          {progressRate(progress)}
        </span>
      </div>
      {canControl && (
        <div className="kv-update__progress-actions">
          <button
            type="button"
            className="kv-button kv-button--secondary"
            onClick={() => void service.pauseOrResume()}
          >
            {facts.paused ? T.resume : T.pause}
          </button>
          <button
            type="button"
            className="kv-button kv-button--ghost kv-update__cancel"
            onClick={() => void service.cancel()}
          >
            {T.cancel}
          </button>
        </div>
      )}
    </section>
  );
}

function Available({
  state,
  facts,
  service,
}: {
  state: UpdateState;
  facts: UpdateFacts;
  service: UpdateService;
}) {
  const manifest = state.manifest;
  if (manifest === null) return null;
  const notes = releaseText(manifest);
  return (
    <div className="kv-update__available">
      <div className="kv-update__release">
        <h3>{availableTitle(manifest.version)}</h3>
        {facts.size > 0 && (
          <span className="kv-update__badge" data-testid="update-size">
            {formatSize(facts.size)}
          </span>
        )}
      </div>
      {notes !== "" && <p className="kv-update__notes">{notes}</p>}
      <div className="kv-update__platforms" role="group" aria-label="Platform">
        <span>{T.platform}</span>
        {platformChoices(manifest).map((choice) => (
          <button
            key={choice.key}
            type="button"
            className="kv-update__platform"
            aria-pressed={state.platform === choice.key}
            disabled={facts.active}
            onClick={() => {
              service.choosePlatform(choice.key);
            }}
          >
            {choice.label}
          </button>
        ))}
      </div>
      {facts.active && (
        <ProgressBlock state={state} facts={facts} service={service} />
      )}
      {state.message !== "" && (
        <p className="kv-update__message" role="alert">
          {state.message}
        </p>
      )}
      <button
        type="button"
        className="kv-button kv-button--primary kv-update__main"
        disabled={facts.busy}
        onClick={() => void service.install()}
      >
        {facts.busy && (
          <span className="kv-update__button-spinner" aria-hidden="true">
            <Spinner label={T.busyButton} size={16} />
          </span>
        )}
        {mainButtonText(facts)}
      </button>
      <button
        type="button"
        className="kv-update__link"
        onClick={() => void service.openInBrowser()}
      >
        {T.externalLink}
      </button>
    </div>
  );
}

function Body({
  state,
  facts,
  service,
}: {
  state: UpdateState;
  facts: UpdateFacts;
  service: UpdateService;
}) {
  switch (state.status) {
    case "checking":
      return (
        <div className="kv-update__checking">
          <Spinner label={T.checking} size={36} />
          <p>{T.checking}</p>
        </div>
      );
    case "up-to-date":
      return (
        <p className="kv-update__latest" role="status">
          {upToDateText(state.installedVersion)}
        </p>
      );
    case "error":
      return (
        <div className="kv-update__error">
          <p className="kv-update__message" role="alert">
            {state.message}
          </p>
          {state.manifest !== null && (
            <button
              type="button"
              className="kv-button kv-button--secondary"
              onClick={() => void service.openInBrowser()}
            >
              {T.browserDownload}
            </button>
          )}
        </div>
      );
    case "available":
      return <Available state={state} facts={facts} service={service} />;
    case "idle":
      return null;
  }
}

function UpdateDialog({
  state,
  facts,
  service,
}: {
  state: UpdateState;
  facts: UpdateFacts;
  service: UpdateService;
}) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const ids = useId();
  useDialogFocus(dialogRef);
  const close = () => {
    service.close();
  };
  const closeText = state.status === "available" ? T.background : T.close;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    handleDialogKeys(event, dialogRef.current, close);
  };

  return (
    <div className="kv-update-layer">
      <div
        className="kv-update-layer__scrim"
        aria-hidden="true"
        onClick={close}
      />
      <div
        ref={dialogRef}
        className="kv-update"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        aria-describedby={`${ids}-installed`}
        aria-busy={state.status === "checking"}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="kv-update__header">
          <LogoMark size={40} decorative />
          <div>
            <h2 id={`${ids}-title`}>{T.title}</h2>
            <p id={`${ids}-installed`} className="kv-update__installed">
              {installedLine(state.installedVersion)}
            </p>
          </div>
          <button
            type="button"
            className="kv-icon-button kv-update__x"
            aria-label={closeText}
            title={closeText}
            onClick={close}
          >
            <CloseIcon />
          </button>
        </header>
        <div className="kv-update__body">
          <Body state={state} facts={facts} service={service} />
        </div>
        <footer className="kv-update__footer">
          <button
            type="button"
            className="kv-button kv-button--secondary"
            onClick={close}
          >
            {closeText}
          </button>
        </footer>
      </div>
    </div>
  );
}

export function UpdateScreen({ service = updateService() }: UpdateScreenProps) {
  const state = useUpdateState(service);
  useEffect(() => service.attach(), [service]);
  const facts = service.facts(state);

  if (state.open) {
    return <UpdateDialog state={state} facts={facts} service={service} />;
  }
  if (
    state.minimized &&
    state.manifest !== null &&
    facts.active &&
    state.progress !== null
  ) {
    return (
      <button
        type="button"
        className={`kv-update-float${facts.paused ? " kv-update-float--paused" : ""}`}
        data-testid="update-float"
        onClick={() => {
          service.reopen();
        }}
      >
        <span className="kv-update-float__bar" aria-hidden="true">
          <span
            style={{
              width: `${String(clampPercent(state.progress.percent))}%`,
            }}
          />
        </span>
        {minimizedText(state.manifest.version, state.progress)}
      </button>
    );
  }
  return null;
}
