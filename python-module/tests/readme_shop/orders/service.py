"""Orders and their payment."""
from flask import Flask, jsonify

app = Flask(__name__)


class OrderService:
    """Keeps the orders of the shop."""

    def __init__(self):
        self.orders = {}

    def pay(self, order_id):
        order = self.orders[order_id]
        order["paid"] = True
        return order


service = OrderService()


@app.route("/api/orders/<order_id>/pay", methods=["POST"])
def pay_order(order_id):
    return jsonify(service.pay(order_id))
