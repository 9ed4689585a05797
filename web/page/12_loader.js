// Maps the bare name "three" to the library text embedded in the page, then
// starts the viewer as a module; nothing is fetched from the network.
(function () {
  var lib = document.getElementById('lib-three').textContent;
  var url = URL.createObjectURL(new Blob([lib], { type: 'text/javascript' }));
  var map = document.createElement('script');
  map.type = 'importmap';
  map.textContent = JSON.stringify({ imports: { three: url } });
  document.head.appendChild(map);
  var app = document.createElement('script');
  app.type = 'module';
  app.textContent = document.getElementById('app').textContent;
  document.body.appendChild(app);
})();
