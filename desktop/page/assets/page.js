// A small page that exercises the shell's command channel until the window
// interface is built into the program in its place.
const bridge = window.__corvanite;
const $ = (id) => document.getElementById(id);

function setStatus(text, kind) {
  $('status').textContent = text;
  $('status').className = 'status' + (kind ? ' ' + kind : '');
}

async function runCheck() {
  const runId = 'page-' + Date.now();
  $('lines').replaceChildren();
  $('result').textContent = '';
  setStatus('running…');
  const unlisten = bridge.listen('engine-line', ({ payload }) => {
    if (payload.runId !== runId) return;
    const item = document.createElement('li');
    item.textContent = payload.line;
    $('lines').append(item);
  });
  try {
    const result = await bridge.invoke('run_engine', { runId, command: 'runtime', job: '{}' });
    $('result').textContent = JSON.stringify(result, null, 2);
    setStatus('engine answered', 'ok');
  } catch (error) {
    $('result').textContent = String(error);
    setStatus('engine failed', 'err');
  } finally {
    unlisten();
  }
}

async function askExportPath() {
  try {
    const path = await bridge.invoke('export_path', { name: 'shoot: day 1.xml' });
    $('result').textContent = path;
    setStatus('export path', 'ok');
  } catch (error) {
    setStatus(String(error), 'err');
  }
}

bridge.listen('drag-enter', () => $('drop').classList.add('over'));
bridge.listen('drag-leave', () => $('drop').classList.remove('over'));
bridge.listen('drag-drop', ({ payload }) => {
  $('drop').classList.remove('over');
  for (const path of payload.paths) {
    const item = document.createElement('li');
    item.textContent = path;
    $('dropped').append(item);
  }
});

$('run').addEventListener('click', runCheck);
$('export').addEventListener('click', askExportPath);
bridge.invoke('plugin:app|version').then((v) => { $('version').textContent = 'v' + v; });
runCheck();
