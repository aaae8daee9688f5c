// Draws the report's charts from its data element. Each chart marks its canvas with the
// number of points it drew (data-points) once it has drawn, and the page marks <html> with
// the time all were drawn (data-drawn-ms, from performance.now()).
(function () {
    'use strict';

    var data = JSON.parse(document.getElementById('report-data').textContent);
    var style = getComputedStyle(document.documentElement);
    var colour = {
        pass: style.getPropertyValue('--pass').trim(),
        fail: style.getPropertyValue('--fail').trim(),
        none: style.getPropertyValue('--none').trim(),
        line: style.getPropertyValue('--line').trim()
    };
    var canvases = document.querySelectorAll('canvas[data-chart]');
    var drawn = 0;
    // Points of a histogram's normal curve, across the whole of its bars.
    var curvePoints = 120;

    function percent(share) {
        return share === null ? null : Math.round(share * 1000) / 10;
    }

    // A share in per cent on the right; up to 100 % unless it is to show small shares.
    function percentAxis(title, small) {
        return {
            axis: 'y',
            position: 'right',
            min: 0,
            max: small ? undefined : 100,
            title: { display: true, text: title },
            ticks: { callback: function (value) { return value + ' %'; } },
            grid: { drawOnChartArea: false }
        };
    }

    function countAxis(title, stacked) {
        return {
            axis: 'y',
            position: 'left',
            beginAtZero: true,
            stacked: !!stacked,
            title: { display: true, text: title }
        };
    }

    function measureOf(canvas) {
        return data.measures[Number(canvas.getAttribute('data-measure'))];
    }

    function valueTitle(measure) {
        return measure.name + (measure.unit === null ? '' : ' (' + measure.unit + ')');
    }

    // A level across the chart, as a line between its two ends.
    function level(label, y, from, to, lineColour, dashed) {
        return { label: label, type: 'line', data: [{ x: from, y: y }, { x: to, y: y }],
                 borderColor: lineColour, backgroundColor: lineColour, borderWidth: 1.5,
                 borderDash: dashed ? [6, 4] : [], pointRadius: 0, order: 0 };
    }

    Chart.register({
        id: 'drawnPoints',
        afterRender: function (chart) {
            var points = 0;
            chart.data.datasets.forEach(function (dataset, index) {
                if (!chart.isDatasetVisible(index)) {
                    return;
                }
                chart.getDatasetMeta(index).data.forEach(function (element) {
                    if (!element.skip && isFinite(element.x) && isFinite(element.y)) {
                        points += 1;
                    }
                });
            });
            var first = !chart.canvas.hasAttribute('data-points');
            chart.canvas.setAttribute('data-points', String(points));
            if (first) {
                drawn += 1;
                if (drawn === canvases.length) {
                    document.documentElement.setAttribute('data-drawn-ms',
                                                          performance.now().toFixed(1));
                }
            }
        }
    });
    Chart.defaults.animation = false;
    Chart.defaults.maintainAspectRatio = false;
    Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;

    var draw = {
        timeline: function () {
            var timeline = data.timeline;
            return {
                type: 'bar',
                data: {
                    labels: timeline.labels,
                    datasets: [
                        { label: '良率 Yield', type: 'line', data: timeline.yield.map(percent),
                          yAxisID: 'rate', borderColor: colour.line,
                          backgroundColor: colour.line, spanGaps: false, order: 0 },
                        { label: '通过 PASS', data: timeline.passed, backgroundColor: colour.pass,
                          stack: 'passes', yAxisID: 'count', order: 1 },
                        { label: '失败 FAIL', data: timeline.failed, backgroundColor: colour.fail,
                          stack: 'passes', yAxisID: 'count', order: 1 },
                        { label: '未判定 NONE', data: timeline.none, backgroundColor: colour.none,
                          stack: 'passes', yAxisID: 'count', order: 1 }
                    ]
                },
                options: {
                    scales: {
                        x: { stacked: true },
                        count: countAxis('测试次数 Passes', true),
                        rate: percentAxis('良率 Yield')
                    }
                }
            };
        },
        failures: function () {
            var failures = data.failures;
            return {
                type: 'bar',
                data: {
                    labels: failures.labels,
                    datasets: [
                        { label: '累计占比 Cumulative share', type: 'line',
                          data: failures.cumulativeShare.map(percent), yAxisID: 'rate',
                          borderColor: colour.line, backgroundColor: colour.line, order: 0 },
                        { label: '失败次数 FAIL passes', data: failures.counts,
                          backgroundColor: colour.fail, yAxisID: 'count', order: 1 }
                    ]
                },
                options: {
                    scales: {
                        count: countAxis('失败次数 FAIL passes'),
                        rate: percentAxis('累计占比 Cumulative share')
                    }
                }
            };
        },
        sockets: function () {
            var sockets = data.sockets;
            return {
                type: 'bar',
                data: {
                    labels: sockets.labels,
                    datasets: [
                        { label: '良率 Yield', data: sockets.yield.map(percent),
                          backgroundColor: colour.pass, yAxisID: 'rate' },
                        { label: '每小时网卡 Cards per hour', data: sockets.cardsPerHour,
                          backgroundColor: colour.line, yAxisID: 'pace' }
                    ]
                },
                options: {
                    scales: {
                        rate: { axis: 'y', min: 0, max: 100, position: 'left',
                                title: { display: true, text: '良率 Yield' },
                                ticks: { callback: function (value) { return value + ' %'; } } },
                        pace: { axis: 'y', beginAtZero: true, position: 'right',
                                title: { display: true, text: '每小时网卡 Cards per hour' },
                                grid: { drawOnChartArea: false } }
                    }
                }
            };
        },
        durations: function () {
            var durations = data.durations;
            return {
                type: 'bar',
                data: {
                    labels: durations.labels,
                    datasets: [
                        { label: '通过 PASS', data: durations.passed, backgroundColor: colour.pass },
                        { label: '失败 FAIL', data: durations.failed, backgroundColor: colour.fail },
                        { label: '未判定 NONE', data: durations.none, backgroundColor: colour.none }
                    ]
                },
                options: {
                    barPercentage: 1.0,
                    categoryPercentage: 0.95,
                    scales: {
                        x: { stacked: true,
                             title: { display: true,
                                      text: '测试时长（秒）Pass duration (s), bins of ' +
                                            durations.binMs / 1000 + ' s' } },
                        y: countAxis('测试次数 Passes', true)
                    }
                }
            };
        },
        loops: function () {
            var loops = data.loops;
            return {
                type: 'bar',
                data: {
                    labels: loops.labels,
                    datasets: [
                        { label: '失败率 FAIL share', type: 'line',
                          data: loops.failShare.map(percent), yAxisID: 'rate',
                          borderColor: colour.line, backgroundColor: colour.line, order: 0 },
                        { label: '失败 FAIL', data: loops.failed, backgroundColor: colour.fail,
                          yAxisID: 'count', order: 1 }
                    ]
                },
                options: {
                    scales: {
                        x: { title: { display: true, text: '循环次数 Loop index' } },
                        count: countAxis('失败次数 FAIL passes'),
                        rate: percentAxis('失败率 FAIL share', true)
                    }
                }
            };
        },

        // Bars of the values, the normal curve of their mean and overall spread scaled to the
        // counts, and the limits upright.
        histogram: function (canvas) {
            var measure = measureOf(canvas);
            var bars = measure.histogram;
            var figures = measure.figures;
            var until = bars.from + bars.width * bars.counts.length;
            var top = Math.max.apply(null, bars.counts);
            var datasets = [{
                label: '测量值 Values',
                data: bars.counts.map(function (count, index) {
                    return { x: bars.from + (index + 0.5) * bars.width, y: count };
                }),
                backgroundColor: colour.pass, borderColor: '#fff', borderWidth: 1,
                barThickness: 'flex', barPercentage: 1, categoryPercentage: 1, order: 1
            }];
            if (figures.sigma !== null && figures.sigma > 0) {
                var peak = figures.values * bars.width / (figures.sigma * Math.sqrt(2 * Math.PI));
                var curve = [];
                for (var i = 0; i <= curvePoints; i += 1) {
                    var x = bars.from + (until - bars.from) * i / curvePoints;
                    var z = (x - figures.mean) / figures.sigma;
                    curve.push({ x: x, y: peak * Math.exp(-z * z / 2) });
                }
                top = Math.max(top, peak);
                datasets.push({ label: '正态曲线 Normal curve', type: 'line', data: curve,
                                borderColor: colour.line, backgroundColor: colour.line,
                                borderWidth: 2, pointRadius: 0, order: 0 });
            }
            [['下限 LOW', measure.low], ['上限 HIGH', measure.high]].forEach(function (limit) {
                if (limit[1] !== null) {
                    datasets.push({ label: limit[0], type: 'line',
                                    data: [{ x: limit[1], y: 0 }, { x: limit[1], y: top }],
                                    borderColor: colour.fail, backgroundColor: colour.fail,
                                    borderWidth: 2, borderDash: [6, 4], pointRadius: 0, order: 0 });
                }
            });
            return {
                type: 'bar',
                data: { datasets: datasets },
                options: {
                    interaction: { mode: 'nearest', intersect: false, axis: 'x' },
                    plugins: {
                        tooltip: {
                            filter: function (item) { return item.datasetIndex === 0; },
                            callbacks: {
                                title: function (items) {
                                    var from = items[0].parsed.x - bars.width / 2;
                                    return Number(from.toPrecision(6)) + ' – ' +
                                           Number((from + bars.width).toPrecision(6));
                                }
                            }
                        }
                    },
                    scales: {
                        x: { type: 'linear', min: bars.from, max: until, offset: false,
                             grid: { offset: false }, ticks: { includeBounds: false },
                             title: { display: true, text: valueTitle(measure) } },
                        y: Object.assign(countAxis('测量值个数 Values'),
                                         { ticks: { precision: 0 } })
                    }
                }
            };
        },

        // The latest values in the order taken, with the mean and the control limits; a value
        // beyond them is a red triangle.
        control: function (canvas) {
            var measure = measureOf(canvas);
            var latest = measure.latest;
            var control = measure.control;
            var last = Math.max(latest.values.length, 2);
            var beyond = latest.values.map(function (value) {
                return control !== null && (value > control.ucl || value < control.lcl);
            });
            var pointColours = beyond.map(function (out) {
                return out ? colour.fail : colour.pass;
            });
            var datasets = [{
                label: '测量值 Values',
                data: latest.values.map(function (value, index) {
                    return { x: index + 1, y: value };
                }),
                showLine: true, borderColor: colour.pass, backgroundColor: colour.pass,
                borderWidth: 1,
                pointBackgroundColor: pointColours,
                pointBorderColor: pointColours,
                pointStyle: beyond.map(function (out) { return out ? 'triangle' : 'circle'; }),
                pointRadius: beyond.map(function (out) { return out ? 6 : 2.5; }),
                order: 1
            }, level('均值 Mean', measure.figures.mean, 1, last, colour.line, false)];
            if (control !== null) {
                datasets.push(level('上控制限 UCL', control.ucl, 1, last, colour.fail, true));
                datasets.push(level('下控制限 LCL', control.lcl, 1, last, colour.fail, true));
            }
            return {
                type: 'scatter',
                data: { datasets: datasets },
                options: {
                    plugins: {
                        tooltip: {
                            callbacks: {
                                title: function (items) {
                                    var index = items[0].dataIndex;
                                    return items[0].datasetIndex === 0
                                        ? '#' + (index + 1) + ' ' + latest.times[index] + ' ' +
                                          measure.sockets[latest.sockets[index]]
                                        : '';
                                }
                            }
                        }
                    },
                    scales: {
                        x: { type: 'linear', min: 1, max: last, ticks: { precision: 0 },
                             title: { display: true, text: '序号 Order taken, oldest first' } },
                        y: { title: { display: true, text: valueTitle(measure) } }
                    }
                }
            };
        }
    };

    Array.prototype.forEach.call(canvases, function (canvas) {
        new Chart(canvas, draw[canvas.getAttribute('data-chart')](canvas));
    });
}());
