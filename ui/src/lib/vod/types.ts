/** The records of the VOD client: what the range proxy reports and what the remux takes. */

export interface VodCue {
  startMs: number;
  endMs: number;
  text: string;
}

export interface TextTrackInfo {
  number: number;
  codec: string;
  language: string | null;
  name: string | null;
}

export interface AudioTrackInfo extends TextTrackInfo {
  default?: boolean;
}

export type CueCallback = (trackNumber: number, cues: VodCue[]) => void;

/** One title proxied by the range proxy: its track lists and the cues read from its bytes. */
export interface MkvSession {
  tracks(): Promise<TextTrackInfo[]>;
  audioTracks(): Promise<AudioTrackInfo[]>;
  /** Replaces the callback and hands it every batch received so far, in arrival order. */
  onCues(callback: CueCallback): void;
  stop(): void;
}

export interface VodPlayback {
  playbackUrl: string;
  mkvSession: MkvSession | null;
}

export interface RemuxRequest {
  url: string;
  userAgent?: string | null;
  authorization?: string | null;
  audioStreamIndex: number;
  startSeconds: number;
  transcodeAudio: boolean;
}

export interface RemuxRegistration {
  sessionId: string;
  playbackUrl: string;
}

export interface RemuxErrorEvent {
  sessionId: string;
  detail: string;
}

export type Unlisten = () => void;
