// The checkout page: pays the order in the basket.
export async function checkout(orderId: string) {
  const res = await fetch(`/api/orders/${orderId}/pay`, { method: "POST" });
  return res.json();
}
