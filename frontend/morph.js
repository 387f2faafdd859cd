// Merges freshly drawn markup into the live page: nodes of the same kind are
// kept and updated, so focus, caret and running transitions survive a redraw.

export function morphChildren(a, b) {
  const n = b.childNodes.length;
  for (let i = 0; i < n; i++) {
    const ac = a.childNodes[i];
    if (!ac) a.appendChild(b.childNodes[i].cloneNode(true));
    else morph(ac, b.childNodes[i]);
  }
  while (a.childNodes.length > n) a.removeChild(a.lastChild);
}

export function morph(a, b) {
  if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) {
    a.replaceWith(b.cloneNode(true));
    return;
  }
  if (a.nodeType === 3) {
    if (a.nodeValue !== b.nodeValue) a.nodeValue = b.nodeValue;
    return;
  }
  if (a.nodeType !== 1) return;
  for (const { name } of [...a.attributes]) {
    if (!b.hasAttribute(name)) a.removeAttribute(name);
  }
  for (const { name, value } of [...b.attributes]) {
    if (a.getAttribute(name) !== value) a.setAttribute(name, value);
  }
  // A field being typed into keeps what the user typed.
  if (a.nodeName === 'INPUT' && a.ownerDocument.activeElement !== a) {
    const want = b.getAttribute('value') ?? '';
    if (a.value !== want) a.value = want;
  }
  if (a.nodeName === 'IMG') return;
  morphChildren(a, b);
}
