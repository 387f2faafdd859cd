// The toast: one short message at a time, shown above the footer so it never covers a button.
let toastEl = null;
let toastTimer = null;

const GAP = 12;

function place() {
  const foot = document.querySelector('#root .foot');
  const top = foot ? foot.getBoundingClientRect().top : 0;
  // Without a laid-out footer the style sheet's place stands.
  toastEl.style.bottom = top > 0 ? `${Math.max(16, window.innerHeight - top + GAP)}px` : '';
}

export function toast(msg) {
  if (!toastEl || toastEl.ownerDocument !== document || !toastEl.isConnected) {
    toastEl = document.createElement('div');
    toastEl.className = 'toast';
    toastEl.setAttribute('role', 'status');
    document.body.appendChild(toastEl);
  }
  toastEl.textContent = msg;
  place();
  toastEl.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toastEl.classList.remove('show'), 2200);
}
