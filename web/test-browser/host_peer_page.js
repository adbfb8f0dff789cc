// Loaded into a page of the browser tests to stand in for the PC while a test
// needs a picture but not the agent: it answers the car's offer the way the PC
// does (one answer holding all candidates, nothing trickled) and sends a test
// pattern of four colour bars over a grey band with a moving square.
window.hostPeer = (() => {
  const BARS = [
    [255, 0, 0],
    [0, 255, 0],
    [0, 0, 255],
    [255, 255, 255],
  ];
  const canvas = document.createElement('canvas');
  canvas.width = 640;
  canvas.height = 360;
  const ctx = canvas.getContext('2d');
  let tick = 0;
  const draw = () => {
    const barWidth = canvas.width / BARS.length;
    BARS.forEach(([r, g, b], i) => {
      ctx.fillStyle = `rgb(${r},${g},${b})`;
      ctx.fillRect(i * barWidth, 0, barWidth, canvas.height * 0.75);
    });
    ctx.fillStyle = '#404040';
    ctx.fillRect(0, canvas.height * 0.75, canvas.width, canvas.height * 0.25);
    ctx.fillStyle = '#000';
    ctx.fillRect((tick * 8) % canvas.width, canvas.height * 0.8, 40, 40);
    tick += 1;
  };
  draw();
  setInterval(draw, 33);
  const track = canvas.captureStream(30).getVideoTracks()[0];

  let pc = null;
  let sender = null;
  let sending = true;
  const channels = [];
  const input = []; // the text of every message on the car's "input" channels, in order

  async function answer(offerSdp) {
    pc?.close();
    // In a loopback-only namespace Chromium gathers candidates only after media access.
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ video: true });
      stream.getTracks().forEach((t) => t.stop());
    } catch {
      // the test will show it: no candidates, no connection
    }
    pc = new RTCPeerConnection();
    pc.ondatachannel = ({ channel }) => {
      channels.push(channel.label);
      if (channel.label === 'input') channel.onmessage = (event) => input.push(event.data);
    };
    await pc.setRemoteDescription({ type: 'offer', sdp: offerSdp });
    const transceiver = pc.getTransceivers().find((t) => t.receiver.track.kind === 'video');
    transceiver.direction = 'sendonly';
    await transceiver.sender.replaceTrack(sending ? track : null);
    sender = transceiver.sender;
    await pc.setLocalDescription(await pc.createAnswer());
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') return resolve();
      pc.addEventListener('icegatheringstatechange', () => {
        if (pc.iceGatheringState === 'complete') resolve();
      });
      setTimeout(resolve, 4000);
    });
    return pc.localDescription.sdp;
  }

  return {
    bars: BARS,
    answer,
    addIce: (candidate) => pc?.addIceCandidate(candidate),
    // Stops sending media while the connection stays up, like a PC whose stream ended.
    stopVideo: () => sender?.replaceTrack(null),
    // Whether this and later answers send the picture: off, like a PC that
    // answers but cannot start its stream.
    sendVideo: async (on) => {
      sending = on;
      try {
        await sender?.replaceTrack(on ? track : null);
      } catch {
        // that connection is already closed; the next answer follows `sending`
      }
    },
    dataChannels: () => [...channels],
    inputMessages: () => [...input],
    connectionState: () => pc?.connectionState ?? 'none',
  };
})();
